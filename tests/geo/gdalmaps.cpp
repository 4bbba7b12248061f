/*
 * Writes small raster maps through GDAL for the tests, and opens them and compares their reference
 * systems. A recipe gives the size, type, heights, NoData, mask and placement; fill puts these
 * into a dataset that a driver has just created. GeoTIFFs are filled directly, ASCII grids are
 * copied from a filled dataset in memory, and a VRT is made from a map already on disk. Output
 * files are finished when their datasets close at the end of the writing function.
 */
#include "tests/geo/gdalmaps.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <stdexcept>

namespace raylight::geo::test {
namespace {

// Registering again is harmless, so callers need no set-up. The driver manager owns the driver,
// hence a reference that nobody frees.
GDALDriver& driver(const char* name) {
    GDALAllRegister();
    GDALDriver* found = GetGDALDriverManager()->GetDriverByName(name);
    if (!found)
        throw std::runtime_error(std::string("no GDAL driver ") + name);
    return *found;
}

// Writes the recipe's rasters into a dataset that already has its size, bands and type.
void fill(GDALDataset& dataset, const MapRecipe& recipe) {
    if (recipe.transform) {
        // A copy, because SetGeoTransform takes a pointer to non-const and the recipe is const.
        GeoTransform t = *recipe.transform;
        dataset.SetGeoTransform(t.data());
    }
    if (!recipe.system.empty())
        dataset.SetProjection(wktOf(recipe.system).c_str());
    // Every band gets the same heights. A recipe's own list must hold width x height values, since
    // RasterIO reads that many.
    std::vector<double> heights = heightsOf(recipe);
    for (int b = 1; b <= recipe.bands; ++b) {
        GDALRasterBand* band = dataset.GetRasterBand(b);
        if (recipe.noData)
            band->SetNoDataValue(*recipe.noData);
        // GDT_Float64 describes the buffer, not the band: GDAL converts each height to the band's
        // type. The zero spacings mean tightly packed rows.
        if (band->RasterIO(GF_Write, 0, 0, recipe.width, recipe.height, heights.data(),
                           recipe.width, recipe.height, GDT_Float64, 0, 0, nullptr) != CE_None)
            throw std::runtime_error("cannot write a test map");
    }
    if (!recipe.mask.empty()) {
        // Puts the mask inside the TIFF instead of in a .msk file beside it. The option is cleared
        // before the result is checked, so that a failure cannot leave it set for later maps on
        // this thread.
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        const bool made = dataset.CreateMaskBand(GMF_PER_DATASET) == CE_None;
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
        std::vector<std::uint8_t> mask = recipe.mask;
        // One mask serves the whole dataset, so writing it through band 1 covers all bands.
        if (!made || dataset.GetRasterBand(1)->GetMaskBand()->RasterIO(
                         GF_Write, 0, 0, recipe.width, recipe.height, mask.data(), recipe.width,
                         recipe.height, GDT_Byte, 0, 0, nullptr) != CE_None)
            throw std::runtime_error("cannot write a test map's mask");
    }
}

} // namespace

// Whole numbers from 3 to 99 for cells at x, y >= 0. Cell (13, 1) gives 91 + 13 = 104, which
// leaves 7 after 97, so its height is 10.
double heightAt(int x, int y) {
    return (x * 7 + y * 13) % 97 + 3;
}

// Row by row from y = 0, so cell (x, y) is at y * width + x, the order in which fill hands them to
// RasterIO.
std::vector<double> heightsOf(const MapRecipe& recipe) {
    if (!recipe.heights.empty())
        return recipe.heights;
    std::vector<double> heights;
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x)
            heights.push_back(heightAt(x, y));
    return heights;
}

void writeGeoTiff(const std::string& path, const MapRecipe& recipe) {
    CPLStringList options;
    // Small blocks make even a tiny map span several of them. Tile sides must be multiples of 16.
    if (recipe.layout == Layout::Tiled) {
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("BLOCKXSIZE", "16");
        options.SetNameValue("BLOCKYSIZE", "16");
    } else {
        // Strips of three rows: a map 10 rows high has four, the last with a single row.
        options.SetNameValue("BLOCKYSIZE", "3");
    }
    options.SetNameValue("COMPRESS", "DEFLATE");
    Dataset dataset(driver("GTiff").Create(path.c_str(), recipe.width, recipe.height, recipe.bands,
                                           recipe.type, options.List()));
    if (!dataset)
        throw std::runtime_error("cannot create " + path);
    fill(*dataset, recipe);
}

void writeVrt(const std::string& path, const std::string& source,
              std::optional<GeoTransform> transform) {
    const Dataset from = openForTest(source);
    Dataset vrt(
        driver("VRT").CreateCopy(path.c_str(), from.get(), false, nullptr, nullptr, nullptr));
    if (!vrt)
        throw std::runtime_error("cannot create " + path);
    // Without a transform the VRT keeps the placement copied from its source.
    if (transform && vrt->SetGeoTransform(transform->data()) != CE_None)
        throw std::runtime_error("cannot place " + path);
}

// The AAIGrid driver can only copy an existing dataset, so the map is first built in memory. That
// dataset has one band, and fill walks recipe.bands, so the recipe must ask for exactly one.
void writeAsciiGrid(const std::string& path, const MapRecipe& recipe) {
    Dataset memory(driver("MEM").Create("", recipe.width, recipe.height, 1, recipe.type, nullptr));
    fill(*memory, recipe);
    Dataset grid(
        driver("AAIGrid").CreateCopy(path.c_str(), memory.get(), false, nullptr, nullptr, nullptr));
    if (!grid)
        throw std::runtime_error("cannot create " + path);
}

// GDALClose also writes out what is still cached, so a written map is complete only after this has
// run.
void DatasetCloser::operator()(GDALDataset* dataset) const {
    GDALClose(GDALDataset::ToHandle(dataset));
}

Dataset openForTest(const std::string& path) {
    GDALAllRegister();
    Dataset dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    return dataset;
}

std::string wktOf(const std::string& system) {
    OGRSpatialReference srs;
    if (srs.SetFromUserInput(system.c_str()) != OGRERR_NONE)
        throw std::runtime_error("unknown system " + system);
    char* wkt = nullptr;
    // GDAL allocates the text, so it is copied into a string and then released with CPLFree.
    srs.exportToWkt(&wkt);
    std::string text = wkt;
    CPLFree(wkt);
    return text;
}

// Compares what the two texts define, not their spelling. Text that cannot be parsed gives false,
// even when both are identical.
bool sameSystem(const std::string& a, const std::string& b) {
    OGRSpatialReference first;
    OGRSpatialReference second;
    return first.importFromWkt(a.c_str()) == OGRERR_NONE &&
           second.importFromWkt(b.c_str()) == OGRERR_NONE && first.IsSame(&second);
}

} // namespace raylight::geo::test
