#include "geo/heightreader.h"

#include "geo/blocklanes.h"
#include "geo/gdalsession.h"
#include "geo/geoerror.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace raylight::geo {
namespace {

// A read of more rows than this many bytes of doubles would let memory follow the height. A row
// of 256-row tiles of a map 8193 wide (16 MiB) fits: each read then decodes whole tiles, on as
// many threads as there are tiles across.
constexpr std::size_t rowBlockBytes = std::size_t(24) << 20;

// The NoData value as a cell of `type` can hold it; none when no cell can equal it, as for
// -9999 in a Byte band or 0.5 in an integer one.
std::optional<double> noDataAsStored(double noData, GDALDataType type) {
    if (type == GDT_Float64)
        return noData;
    if (type == GDT_Float32) {
        if (std::isinf(noData) || std::fabs(noData) <= std::numeric_limits<float>::max())
            return static_cast<double>(static_cast<float>(noData));
        return std::nullopt;
    }
    const int bits = GDALGetDataTypeSizeBits(type);
    const bool isSigned = GDALDataTypeIsSigned(type);
    const double low = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double high = std::ldexp(1.0, isSigned ? bits - 1 : bits) - 1.0;
    if (noData != std::nearbyint(noData) || noData < low || noData > high)
        return std::nullopt;
    return noData;
}

std::optional<double> bandNoData(GDALRasterBand& band) {
    int has = 0;
    double value = 0;
    // 64-bit integer bands keep their NoData apart, as doubles cannot hold every such value.
    if (band.GetRasterDataType() == GDT_Int64)
        value = static_cast<double>(band.GetNoDataValueAsInt64(&has));
    else if (band.GetRasterDataType() == GDT_UInt64)
        value = static_cast<double>(band.GetNoDataValueAsUInt64(&has));
    else
        value = band.GetNoDataValue(&has);
    return has ? std::optional<double>(value) : std::nullopt;
}

// Nine digits: enough to tell values apart, without the noise of a unit conversion.
std::string number(double value) {
    std::array<char, 32> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 9)
            .ptr;
    return std::string(text.data(), end);
}

} // namespace

void HeightReader::DatasetCloser::operator()(GDALDataset* dataset) const {
    GdalErrors quiet;
    GDALClose(GDALDataset::ToHandle(dataset));
}

HeightReader::HeightReader(std::string path, const ReadOptions& options) : path_(std::move(path)) {
    if (options.scale && !(std::isfinite(*options.scale) && *options.scale > 0))
        throw std::invalid_argument("the scale must be a positive number");
    prepareGdal();
    if (options.threads < 0)
        throw std::invalid_argument("the number of threads cannot be negative");
    GdalErrors errors;
    dataset_.reset(openDataset(0));
    if (!dataset_)
        throw geoError(path_, errors.fault("GDAL cannot open it as a raster"));
    openBand(options);
    readGeoreference(options);
    const int lanes = options.threads > 0 ? options.threads : parallel::availableCpus();
    if (lanes == 1)
        return;
    // A GeoTIFF's blocks are decoded on lanes of ours; a mask is read beside the heights, by
    // GDAL. This handle then reads only what the lanes could not, and reports it as one thread
    // does.
    const bool geoTiff = EQUAL(dataset_->GetDriverName(), "GTiff");
    if (geoTiff && !info_.hasMask)
        lanes_ = BlockLanes::open(path_, options.band, lanes);
    if (lanes_)
        return;
    // Otherwise GDAL decodes a read's blocks side by side where the driver can.
    std::unique_ptr<GDALDataset, DatasetCloser> threaded(openDataset(lanes));
    if (!threaded)
        return;
    dataset_ = std::move(threaded);
    band_ = dataset_->GetRasterBand(options.band);
}

GDALDataset* HeightReader::openDataset(int threads) const {
    // A driver without the option only warns, and warnings are dropped.
    CPLStringList openOptions;
    if (threads > 1)
        openOptions.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
    // Read-only, rasters only: a vector file or a folder is not a map.
    return GDALDataset::FromHandle(
        GDALOpenEx(path_.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                   nullptr, openOptions.List(), nullptr));
}

HeightReader::~HeightReader() = default;

void HeightReader::openBand(const ReadOptions& options) {
    const int bands = dataset_->GetRasterCount();
    if (options.band < 1 || options.band > bands)
        throw geoError(path_, "the map has no band " + std::to_string(options.band) + " (it has " +
                                  std::to_string(bands) + ")");
    band_ = dataset_->GetRasterBand(options.band);
    const GDALDataType type = band_->GetRasterDataType();
    if (type == GDT_Unknown || GDALDataTypeIsComplex(type))
        throw geoError(path_, "band " + std::to_string(options.band) + " holds " +
                                  GDALGetDataTypeName(type) + " values, not heights");
    info_.width = band_->GetXSize();
    info_.height = band_->GetYSize();
    info_.band = options.band;
    info_.dataType = GDALGetDataTypeName(type);
    info_.noData = bandNoData(*band_);
    if (info_.noData) {
        noData_.nan = std::isnan(*info_.noData);
        if (!noData_.nan)
            noData_.value = noDataAsStored(*info_.noData, type)
                                .value_or(std::numeric_limits<double>::quiet_NaN());
    }
    // A float holds every value of these types; of the others, not all.
    fitsFloat_ = type == GDT_Byte || type == GDT_UInt16 || type == GDT_Int16 || type == GDT_Float32;
    // A mask that only repeats the NoData value is served by the comparison above.
    info_.hasMask = (band_->GetMaskFlags() & (GMF_ALL_VALID | GMF_NODATA)) == 0;

    int blockWidth = 0;
    int blockHeight = 0;
    band_->GetBlockSize(&blockWidth, &blockHeight);
    const std::size_t cap =
        std::max<std::size_t>(1, rowBlockBytes / (sizeof(double) * std::size_t(info_.width)));
    blockRows_ = static_cast<int>(std::clamp<std::size_t>(
        std::size_t(std::max(blockHeight, 1)), 1, std::min<std::size_t>(cap, info_.height)));
}

void HeightReader::readGeoreference(const ReadOptions& options) {
    GeoTransform transform{};
    if (dataset_->GetGeoTransform(transform.data()) == CE_None)
        info_.reference.transform = transform;
    const OGRSpatialReference* system = dataset_->GetSpatialRef();
    if (system) {
        char* wkt = nullptr;
        const char* const format[] = {"FORMAT=WKT2_2019", nullptr};
        if (system->exportToWkt(&wkt, format) == OGRERR_NONE && wkt)
            info_.reference.wkt = wkt;
        CPLFree(wkt);
        info_.geographic = system->IsGeographic();
    }
    if (!info_.reference.transform)
        return;

    CellSize cell;
    if (options.scale) {
        cell = scaledCellSize(transform, *options.scale);
    } else if (info_.geographic) {
        const double radians = system->GetAngularUnits(nullptr);
        const double latitude = centreLatitude(transform, radians, info_.width, info_.height);
        if (!(std::fabs(latitude) <= 90))
            throw geoError(path_, "the map's centre lies at latitude " + number(latitude) +
                                      ", beyond the poles");
        cell = geographicCellSize(transform, radians, latitude);
    } else {
        // Without a reference system the geotransform's units are taken as the heights' own.
        cell = projectedCellSize(transform, system ? system->GetLinearUnits(nullptr) : 1.0);
    }
    if (!(std::isfinite(cell.x) && std::isfinite(cell.y) && cell.x > 0 && cell.y > 0))
        throw geoError(path_, "the map's cells have no size (" + number(cell.x) + " x " +
                                  number(cell.y) + ")");
    info_.cellSize = cell;
}

void HeightReader::readRows(int first, int count, std::span<double> heights) {
    read<double>(first, count, heights, nullptr);
}

void HeightReader::readRows(int first, int count, std::span<float> heights) {
    if (!fitsFloat_)
        throw std::logic_error("the band's values do not all fit a float");
    read<float>(first, count, heights, nullptr);
}

void HeightReader::readRows(int first, int count, std::vector<double>& heights) {
    read(first, count, std::span(heights), &heights);
}

void HeightReader::readRows(int first, int count, std::vector<float>& heights) {
    if (!fitsFloat_)
        throw std::logic_error("the band's values do not all fit a float");
    read(first, count, std::span(heights), &heights);
}

template <typename Height>
void HeightReader::read(int first, int count, std::span<Height> heights,
                        std::vector<Height>* whole) {
    if (first < 0 || count < 0 || first > info_.height - count)
        throw std::out_of_range("rows outside the map");
    if (heights.size() < std::size_t(count) * std::size_t(info_.width))
        throw std::invalid_argument("the buffer is too small for the rows asked");
    const bool follows = first == lastEnd_;
    // A fault is read again here, for the message a reading on one thread gives.
    if (!takeAhead(first, count, heights, whole) &&
        (!lanes_ || !lanes_->readRows(first, count, heights, noData_)))
        readHere(first, count, heights, nullptr);
    lastEnd_ = first + count;
    // Reads that follow each other go on: the next rows are decoded while these are lit.
    if (lanes_ && follows && count > 0 && lastEnd_ < info_.height)
        readAhead<Height>(lastEnd_, std::min(count, info_.height - lastEnd_), heights.size());
}

template <typename Height> std::vector<Height>& HeightReader::aheadRows() {
    if constexpr (std::is_same_v<Height, float>)
        return aheadFloats_;
    else
        return aheadDoubles_;
}

template <typename Height>
bool HeightReader::takeAhead(int first, int count, std::span<Height> heights,
                             std::vector<Height>* whole) {
    if (!ahead_)
        return false;
    const Ahead ahead = *ahead_;
    ahead_.reset();
    // A fault in them is met again when they are read here.
    const bool read = lanes_->finish();
    if (!read || ahead.first != first || ahead.count != count ||
        ahead.floats != std::is_same_v<Height, float>)
        return false;
    std::vector<Height>& rows = aheadRows<Height>();
    if (whole && whole->size() == rows.size())
        whole->swap(rows);
    else
        std::copy_n(rows.begin(), std::size_t(count) * std::size_t(info_.width), heights.begin());
    return true;
}

template <typename Height> void HeightReader::readAhead(int first, int count, std::size_t size) {
    std::vector<Height>& rows = aheadRows<Height>();
    rows.resize(std::max(size, std::size_t(count) * std::size_t(info_.width)));
    lanes_->startRows(first, count, std::span<Height>(rows), noData_);
    ahead_ = Ahead{first, count, std::is_same_v<Height, float>};
}

template <typename Height>
void HeightReader::readHere(int first, int count, std::span<Height> heights, Extremes* seen) {
    const std::size_t cells = std::size_t(count) * std::size_t(info_.width);
    if (count == 0)
        return;
    GdalErrors errors;
    const auto read = [&](GDALRasterBand& band, void* into, GDALDataType type) {
        const CPLErr result = band.RasterIO(GF_Read, 0, first, info_.width, count, into,
                                            info_.width, count, type, 0, 0, nullptr);
        if (result != CE_None || errors.failed())
            throw geoError(path_,
                           errors.fault("rows " + std::to_string(first) + " to " +
                                        std::to_string(first + count - 1) + " cannot be read"));
    };
    read(*band_, heights.data(), std::is_same_v<Height, float> ? GDT_Float32 : GDT_Float64);
    const auto block = heights.first(cells);
    Extremes unused;
    Extremes& into = seen ? *seen : unused;
    if (!info_.hasMask) {
        if (!scanCells<Height>(block, noData_, into)) {
            const std::size_t at = *firstFault<Height>(block, noData_);
            throwFault(first, at, block[at]);
        }
        return markNoData(block, noData_);
    }
    mask_.resize(cells);
    read(*band_->GetMaskBand(), mask_.data(), GDT_Byte);
    const Height noData = noDataAs<Height>(noData_);
    for (std::size_t i = 0; i < cells; ++i) {
        Height& h = block[i];
        if (mask_[i] == 0 || (noData_.nan ? std::isnan(h) : h == noData))
            h = std::numeric_limits<Height>::quiet_NaN();
        else if (!std::isfinite(h))
            throwFault(first, i, h);
    }
    // Every cell is now a finite height or NaN.
    scanCells<Height>(block, NoDataRule{true}, into);
}

void HeightReader::throwFault(int first, std::size_t cell, double height) const {
    const std::size_t width = std::size_t(info_.width);
    const std::string row = std::to_string(first + static_cast<int>(cell / width));
    throw geoError(path_, "row " + row + " has a height that is " +
                              (std::isnan(height) ? "not a number" : "infinite") +
                              " and not NoData (column " + std::to_string(cell % width) + ")");
}

std::optional<HeightRange> HeightReader::range() {
    return fitsFloat_ ? rangeOf<float>() : rangeOf<double>();
}

template <typename Height> std::optional<HeightRange> HeightReader::rangeOf() {
    if (ahead_) {
        ahead_.reset();
        lanes_->finish();
    }
    std::optional<Extremes> seen = lanes_ ? lanes_->extremes<Height>(noData_) : std::nullopt;
    if (!seen) {
        // One thread, or a fault, which this pass reports where a pass on one thread does.
        seen.emplace();
        std::vector<Height> rows(std::size_t(blockRows_) * std::size_t(info_.width));
        for (int first = 0; first < info_.height; first += blockRows_)
            readHere(first, std::min(blockRows_, info_.height - first), std::span<Height>(rows),
                     &*seen);
    }
    // The first rows again, as a pass that lights the map starts.
    if (lanes_) {
        lastEnd_ = 0;
        readAhead<Height>(0, std::min(blockRows_, info_.height), 0);
    }
    return seen->any ? std::optional<HeightRange>(HeightRange{seen->min, seen->max}) : std::nullopt;
}

} // namespace raylight::geo
