#pragma once

#include "common/raster.h"
#include "geo/georeference.h"
#include "geo/replacementfile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class GDALDataset;

namespace raylight::geo {

// What a GeoTIFF product holds.
enum class Product {
    Light,  // the light picture: RGB Byte, RGBA where the map has NoData (alpha 0 there)
    Hits16, // hits per cell, UInt16
    Hits32, // hits per cell, UInt32
    Lit,    // 1 lit, 0 in shadow, Byte; NoData cells are 0 and masked out
    Hours,  // hours of sunshine, Float32; NoData cells are NaN, the NoData value
};

struct ProductLayout {
    int width = 0;
    int height = 0;
    Product product = Product::Light;
    bool noData = false;    // some cells of the map have no height
    GeoReference reference; // copied from the map
};

// A GeoTIFF fed blocks of rows in any order, each row once (from the top, or from the bottom
// for light that travels up the map): tiled, DEFLATE with a predictor, compressed on every
// processor, BigTIFF when the size may need it. It appears at `path` at commit(), whole;
// destroyed uncommitted, it leaves the folder as it was. Faults are GeoError naming `path`;
// rows written twice, outside the raster or of the wrong size are std::invalid_argument.
//
// With NoData, `valid` holds one byte per cell of the rows (0: the map has no height there);
// without, it is empty.
class GeoTiffWriter {
public:
    GeoTiffWriter(std::string path, const ProductLayout& layout);
    ~GeoTiffWriter();
    GeoTiffWriter(const GeoTiffWriter&) = delete;
    GeoTiffWriter& operator=(const GeoTiffWriter&) = delete;

    static constexpr int tileSize = 256;
    // Rows that fill a row of tiles: feeding whole multiples of it compresses each tile once.
    int blockRows() const { return tileSize; }
    // A hits product's NoData value, its type's largest; no count may reach it.
    std::uint32_t hitsNoData() const;

    // Light: the rows' BGRA pixels (their alpha is not used).
    void writeLight(int first, const ConstLightRasterView& rows,
                    std::span<const std::uint8_t> valid = {});
    // Hits16 and Hits32: a count per cell, count rows of the product's width.
    void writeHits(int first, int count, std::span<const std::uint32_t> hits,
                   std::span<const std::uint8_t> valid = {});
    // Lit: nonzero where the cell is lit.
    void writeLit(int first, int count, std::span<const std::uint8_t> lit,
                  std::span<const std::uint8_t> valid = {});

    // Hours: one value per cell, count rows of the product's width.
    void writeHours(int first, int count, std::span<const float> hours,
                    std::span<const std::uint8_t> valid = {});

    // Closes the GeoTIFF, then puts it in place of `path`. Every row must have been written.
    void commit();

private:
    std::size_t checkRows(bool ofThisProduct, int first, int count,
                          std::span<const std::uint8_t> valid) const;
    void write(int band, int first, int count, void* data, int type);
    void markWritten(int first, int count);

    struct DatasetCloser {
        void operator()(GDALDataset* dataset) const;
    };
    ProductLayout layout_;
    ReplacementFile file_;
    std::unique_ptr<GDALDataset, DatasetCloser> dataset_;
    int rowsWritten_ = 0;
    std::vector<bool> written_;       // per row
    std::vector<std::uint8_t> bytes_; // rows in the file's own form
    std::vector<std::uint16_t> words_;
    std::vector<std::uint32_t> longs_;
    std::vector<float> floats_;
};

} // namespace raylight::geo
