#pragma once

// Maps made by the tests with GDAL itself, so that what geo/ reads is what GDAL wrote.
#include "geo/georeference.h"

#include <gdal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class GDALDataset;

namespace raylight::geo::test {

// A UTM zone 33 N map of 30 m cells and a geographic one of 3" cells, north up.
inline constexpr GeoTransform utmTransform{500000, 30, 0, 5000000, 0, -30};
inline constexpr GeoTransform degreeTransform{14, 1.0 / 1200, 0, 46, 0, -1.0 / 1200};

enum class Layout { Tiled, Striped };

struct MapRecipe {
    int width = 37;
    int height = 41;
    GDALDataType type = GDT_Float32;
    std::vector<double> heights; // row after row; empty: heightAt(x, y)
    std::optional<double> noData;
    std::string system; // "EPSG:32633", any WKT, or empty for none
    std::optional<GeoTransform> transform;
    Layout layout = Layout::Tiled; // tiles of 16 x 16, or strips of 3 rows
    int bands = 1;
    std::vector<std::uint8_t> mask; // with cells: an internal mask band, 0 where masked

    MapRecipe& sized(int w, int h) {
        width = w;
        height = h;
        return *this;
    }
    MapRecipe& typed(GDALDataType t) {
        type = t;
        return *this;
    }
    MapRecipe& withNoData(double value) {
        noData = value;
        return *this;
    }
    MapRecipe& placed(std::string s, GeoTransform t) {
        system = std::move(s);
        transform = t;
        return *this;
    }
    MapRecipe& laidOut(Layout l) {
        layout = l;
        return *this;
    }
};

// A height that every integer type holds, and that differs from cell to cell.
double heightAt(int x, int y);
std::vector<double> heightsOf(const MapRecipe& recipe);

// The map as a GeoTIFF at `path`.
void writeGeoTiff(const std::string& path, const MapRecipe& recipe);
// The GeoTIFF at `source` described by a VRT at `path`, placed by `transform` if given.
void writeVrt(const std::string& path, const std::string& source,
              std::optional<GeoTransform> transform = std::nullopt);
// The map as an Arc/Info ASCII grid.
void writeAsciiGrid(const std::string& path, const MapRecipe& recipe);

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const;
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;
Dataset openForTest(const std::string& path);

// The system's WKT, for maps and products that must carry it.
std::string wktOf(const std::string& system);
// Whether two WKTs name the same system, as GDAL judges.
bool sameSystem(const std::string& a, const std::string& b);

} // namespace raylight::geo::test
