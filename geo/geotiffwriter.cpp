/*
 * Writes one product of a map as a GeoTIFF, block of rows by block of rows, into a temporary that
 * replaces the target at the end. The constructor fixes the bands, the georeference and the way
 * NoData is marked, since these depend on the layout alone. Each write method checks its rows
 * against the layout and the rows already written, converts them into a reused buffer where the
 * file's form differs, hands them to GDAL and only then marks them written. commit() needs every
 * row marked, closes the dataset and then puts the file in place.
 */
#include "geo/geotiffwriter.h"

#include "geo/gdalsession.h"
#include "geo/geoerror.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace raylight::geo {
namespace {

GDALDataType cellType(Product product) {
    switch (product) {
    case Product::Hits16:
        return GDT_UInt16;
    case Product::Hits32:
        return GDT_UInt32;
    case Product::Hours:
        return GDT_Float32;
    case Product::Light:
    case Product::Lit:
        break;
    }
    return GDT_Byte;
}

// Only light carries its NoData in a band of its own, the alpha; the other products use a mask or
// a NoData value and keep one band.
int bandCount(const ProductLayout& layout) {
    if (layout.product != Product::Light)
        return 1;
    return layout.noData ? 4 : 3;
}

// Options that apply to every product; each adds what its kind needs.
CPLStringList creationOptions(const ProductLayout& layout) {
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(GeoTiffWriter::tileSize).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(GeoTiffWriter::tileSize).c_str());
    options.SetNameValue("COMPRESS", "DEFLATE");
    // Horizontal differencing: neighbouring counts, colours and hours are close.
    options.SetNameValue("PREDICTOR", layout.product == Product::Hours ? "3" : "2");
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    // The fastest level: with the predictor, an 8193 x 8193 light picture is 33 MB instead of
    // 23 MB at level 6, for a third of the compression time.
    options.SetNameValue("ZLEVEL", "1");
    // The compressed size is not known when the file is created, and the 32-bit offsets of a
    // classic TIFF end at 4 GiB.
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    if (layout.product == Product::Light) {
        options.SetNameValue("PHOTOMETRIC", "RGB");
        if (layout.noData)
            options.SetNameValue("ALPHA", "YES"); // unassociated: colours are not premultiplied
    }
    return options;
}

} // namespace

// Runs when the writer is destroyed uncommitted or its constructor throws with the dataset open. A
// destructor cannot report a fault, so GDAL's errors are dropped here; commit() closes the dataset
// itself to see them.
void GeoTiffWriter::DatasetCloser::operator()(GDALDataset* dataset) const {
    GdalErrors quiet;
    ThreadConfig pam("GDAL_PAM_ENABLED", "NO");
    GDALClose(GDALDataset::ToHandle(dataset));
}

// The row flags are sized before the check in the body, so max() keeps a negative height from
// becoming a huge size_t.
GeoTiffWriter::GeoTiffWriter(std::string path, const ProductLayout& layout)
    : layout_(layout), file_(std::move(path)),
      written_(static_cast<std::size_t>(std::max(layout.height, 0))) {
    if (layout_.width <= 0 || layout_.height <= 0)
        throw std::invalid_argument("a GeoTIFF needs at least one cell");
    prepareGdal();
    GdalErrors errors;
    // Nothing may land beside the temporary under its name: no .aux.xml, no .msk.
    ThreadConfig pam("GDAL_PAM_ENABLED", "NO");
    ThreadConfig mask("GDAL_TIFF_INTERNAL_MASK", "YES");
    // Used while `errors` is in scope, so GDAL's own text takes the place of the fallback.
    const auto fail = [&](const char* fallback) {
        return geoError(file_.target(), errors.fault(fallback));
    };
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver)
        throw fail("GDAL has no GeoTIFF driver");
    const CPLStringList options = creationOptions(layout_);
    dataset_.reset(driver->Create(file_.handOver().c_str(), layout_.width, layout_.height,
                                  bandCount(layout_), cellType(layout_.product), options.List()));
    if (!dataset_)
        throw fail("the GeoTIFF cannot be created");
    const GeoReference& where = layout_.reference;
    if (where.transform) {
        GeoTransform transform = *where.transform;
        if (dataset_->SetGeoTransform(transform.data()) != CE_None)
            throw fail("the geotransform cannot be stored");
    }
    if (!where.wkt.empty() && dataset_->SetProjection(where.wkt.c_str()) != CE_None)
        throw fail("the reference system cannot be stored");
    // Light needs nothing here, as its alpha band was made with the file. Lit gets a mask because
    // 0 already means shadow, while hits and hours set aside one value of their type.
    if (layout_.noData) {
        if (layout_.product == Product::Lit && dataset_->CreateMaskBand(GMF_PER_DATASET) != CE_None)
            throw fail("the mask band cannot be created");
        if ((layout_.product == Product::Hits16 || layout_.product == Product::Hits32) &&
            dataset_->GetRasterBand(1)->SetNoDataValue(hitsNoData()) != CE_None)
            throw fail("the NoData value cannot be stored");
        if (layout_.product == Product::Hours &&
            dataset_->GetRasterBand(1)->SetNoDataValue(std::numeric_limits<double>::quiet_NaN()) !=
                CE_None)
            throw fail("the NoData value cannot be stored");
    }
    // A GDAL call can report a failure to the handler and still return success, so the flag is
    // checked once more before any rows are accepted.
    if (errors.failed())
        throw fail("the GeoTIFF cannot be prepared");
}

// dataset_ is declared after file_ and so is destroyed first: the GeoTIFF is closed before the
// temporary's owner goes.
GeoTiffWriter::~GeoTiffWriter() = default;

std::uint32_t GeoTiffWriter::hitsNoData() const {
    return layout_.product == Product::Hits16 ? std::numeric_limits<std::uint16_t>::max()
                                              : std::numeric_limits<std::uint32_t>::max();
}

// Checks what all the write methods share and returns the number of cells in the rows. It changes
// nothing, so a refused call leaves the writer as it was.
std::size_t GeoTiffWriter::checkRows(bool ofThisProduct, int first, int count,
                                     std::span<const std::uint8_t> valid) const {
    if (!ofThisProduct)
        throw std::invalid_argument("rows of another product");
    // Subtracting avoids the overflow that first + count could have: with 100 rows and first 90, a
    // count of 10 passes and 11 is refused. The dataset is null once commit() has released it.
    if (!dataset_ || first < 0 || count <= 0 || count > layout_.height - first)
        throw std::invalid_argument("rows outside the raster");
    if (std::any_of(written_.begin() + first, written_.begin() + first + count,
                    [](bool done) { return done; }))
        throw std::invalid_argument("rows written twice");
    const std::size_t cells = std::size_t(count) * std::size_t(layout_.width);
    if (valid.size() != (layout_.noData ? cells : 0))
        throw std::invalid_argument("the validity of the rows does not match the layout");
    return cells;
}

// Band 0 stands for the mask band, as GDAL numbers real bands from 1. The two zero spacings tell
// GDAL that the buffer is packed, with no gap between cells or rows.
void GeoTiffWriter::write(int band, int first, int count, void* data, int type) {
    GdalErrors errors;
    GDALRasterBand* target =
        band == 0 ? dataset_->GetRasterBand(1)->GetMaskBand() : dataset_->GetRasterBand(band);
    const CPLErr result =
        target->RasterIO(GF_Write, 0, first, layout_.width, count, data, layout_.width, count,
                         static_cast<GDALDataType>(type), 0, 0, nullptr);
    if (result != CE_None || errors.failed())
        throw geoError(file_.target(), errors.fault("the rows cannot be written"));
}

// Called after the last GDAL write of a block, so rows whose write threw stay unmarked and
// commit() refuses the file.
void GeoTiffWriter::markWritten(int first, int count) {
    std::fill_n(written_.begin() + first, count, true);
    rowsWritten_ += count;
}

void GeoTiffWriter::writeLight(int first, const ConstLightRasterView& rows,
                               std::span<const std::uint8_t> valid) {
    const std::size_t cells =
        checkRows(layout_.product == Product::Light, first, rows.height, valid);
    if (rows.width != layout_.width)
        throw std::invalid_argument("light rows of another width");
    bytes_.resize(layout_.noData ? cells : 0);
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        bytes_[i] = valid[i] ? 255 : 0;
    GdalErrors errors;
    // Memory holds B, G, R: the first sample goes to the file's blue band, the third to red.
    int bands[] = {3, 2, 1};
    // Pixels are 4 bytes apart, rows `stride` bytes apart and samples 1 byte apart, so the fourth
    // byte of each pixel is skipped. RasterIO takes a non-const pointer for both directions, but
    // GF_Write only reads from it.
    const CPLErr result = dataset_->RasterIO(
        GF_Write, 0, first, layout_.width, rows.height, const_cast<std::uint8_t*>(rows.data),
        layout_.width, rows.height, GDT_Byte, 3, bands, 4, rows.stride, 1, nullptr);
    if (result != CE_None || errors.failed())
        throw geoError(file_.target(), errors.fault("the rows cannot be written"));
    if (layout_.noData)
        write(4, first, rows.height, bytes_.data(), GDT_Byte);
    markWritten(first, rows.height);
}

void GeoTiffWriter::writeHits(int first, int count, std::span<const std::uint32_t> hits,
                              std::span<const std::uint8_t> valid) {
    const std::size_t cells =
        checkRows(layout_.product == Product::Hits16 || layout_.product == Product::Hits32, first,
                  count, valid);
    if (hits.size() != cells)
        throw std::invalid_argument("hit counts of another size");
    // A count that the type cannot hold, or that would read as NoData, is refused, not clipped.
    const std::uint32_t noData = hitsNoData();
    // The first count refused: for UInt16 it is 65535 with NoData and 65536 without, so 65535
    // itself then passes. It has 64 bits because 4294967295 + 1 would wrap to 0 in 32 and refuse
    // every count.
    const std::uint64_t limit = layout_.noData ? noData : std::uint64_t(noData) + 1;
    const bool wide = layout_.product == Product::Hits32;
    words_.resize(wide ? 0 : cells);
    longs_.resize(wide ? cells : 0);
    // The whole block is converted before any of it is written, so a refused count leaves these
    // rows out of the file.
    for (std::size_t i = 0; i < cells; ++i) {
        std::uint32_t value = hits[i];
        if (layout_.noData && !valid[i])
            value = noData;
        else if (value >= limit)
            throw geoError(file_.target(), "a hit count of " + std::to_string(value) +
                                               " does not fit " + (wide ? "UInt32" : "UInt16") +
                                               (layout_.noData ? " beside its NoData value" : ""));
        if (wide)
            longs_[i] = value;
        else
            words_[i] = static_cast<std::uint16_t>(value);
    }
    if (wide)
        write(1, first, count, longs_.data(), GDT_UInt32);
    else
        write(1, first, count, words_.data(), GDT_UInt16);
    markWritten(first, count);
}

void GeoTiffWriter::writeLit(int first, int count, std::span<const std::uint8_t> lit,
                             std::span<const std::uint8_t> valid) {
    const std::size_t cells = checkRows(layout_.product == Product::Lit, first, count, valid);
    if (lit.size() != cells)
        throw std::invalid_argument("lit cells of another size");
    bytes_.resize(cells);
    // Any nonzero input becomes 1, and a cell without a height becomes 0 whatever `lit` says.
    for (std::size_t i = 0; i < cells; ++i)
        bytes_[i] = (!layout_.noData || valid[i]) && lit[i] ? 1 : 0;
    write(1, first, count, bytes_.data(), GDT_Byte);
    if (layout_.noData) {
        // The buffer can be reused for the mask, as RasterIO has taken the lit cells by the time
        // write() returns.
        for (std::size_t i = 0; i < cells; ++i)
            bytes_[i] = valid[i] ? 255 : 0;
        write(0, first, count, bytes_.data(), GDT_Byte);
    }
    markWritten(first, count);
}

void GeoTiffWriter::writeHours(int first, int count, std::span<const float> hours,
                               std::span<const std::uint8_t> valid) {
    const std::size_t cells = checkRows(layout_.product == Product::Hours, first, count, valid);
    if (hours.size() != cells)
        throw std::invalid_argument("hours of another size");
    // The caller's hours are const, so NaN is put into a copy.
    floats_.assign(hours.begin(), hours.end());
    if (layout_.noData)
        for (std::size_t i = 0; i < cells; ++i)
            if (!valid[i])
                floats_[i] = std::numeric_limits<float>::quiet_NaN();
    write(1, first, count, floats_.data(), GDT_Float32);
    markWritten(first, count);
}

void GeoTiffWriter::commit() {
    // checkRows() refuses a row given twice, so the count equals the height only when every row
    // has been written.
    if (!dataset_ || rowsWritten_ != layout_.height)
        throw std::invalid_argument("a GeoTIFF committed before all its rows were written");
    {
        GdalErrors errors;
        ThreadConfig pam("GDAL_PAM_ENABLED", "NO");
        // Closing writes the last tiles and the directory: its faults are the file's.
        GDALDataset* dataset = dataset_.release();
        // The dataset was released first, so its deleter cannot close it again, and any later
        // write or commit finds it null and throws.
        GDALClose(GDALDataset::ToHandle(dataset));
        if (errors.failed())
            throw geoError(file_.target(), errors.fault("the GeoTIFF cannot be completed"));
    }
    // Reached only after a close without faults; a failed one throws above and the target is not
    // replaced.
    file_.commit();
}

} // namespace raylight::geo
