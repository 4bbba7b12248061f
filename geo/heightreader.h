#pragma once

#include "geo/cellscan.h"
#include "geo/cellsize.h"
#include "geo/georeference.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class GDALDataset;
class GDALRasterBand;

namespace raylight::geo {

class BlockLanes;

struct ReadOptions {
    int band = 1; // counted from 1, as GDAL does
    // Vertical units in one horizontal unit (gdaldem's -s); replaces the cell size that the
    // reference system gives.
    std::optional<double> scale;
    // Threads the blocks are decoded on: a GeoTIFF's on threads of ours, other formats' by GDAL
    // where the driver can; 0: every processor.
    int threads = 0;
};

// What a map says about itself before its heights are read.
struct MapInfo {
    int width = 0;
    int height = 0;
    int band = 1;
    std::string dataType; // GDAL's name of the band's type: "Int16", "Float32"...
    std::optional<double> noData;
    bool hasMask = false; // a mask or alpha band marks cells without a height
    GeoReference reference;
    bool geographic = false;          // the reference system counts in angles
    std::optional<CellSize> cellSize; // with a geotransform: metres, or scaled as asked
};

// The exact extremes of a map's heights, NoData left out.
struct HeightRange {
    double min = 0;
    double max = 0;
};

// One band of any raster GDAL opens, read only, as heights in rows: memory follows the width.
// Every fault is a GeoError "FILE: fault" on one line.
class HeightReader {
public:
    explicit HeightReader(std::string path, const ReadOptions& options = {});
    ~HeightReader();
    HeightReader(const HeightReader&) = delete;
    HeightReader& operator=(const HeightReader&) = delete;

    const MapInfo& info() const { return info_; }
    // The rows GDAL stores together: reading whole multiples of it reads each block once.
    int blockRows() const { return blockRows_; }

    // Rows [first, first + count) into `heights`, count * width values, row after row. A cell
    // without a height (NoData, NaN NoData, masked) becomes NaN; a NaN or infinite value that
    // is not NoData is an error.
    void readRows(int first, int count, std::span<double> heights);
    // The same as floats, which hold every value of the band's type exactly when
    // fitsFloat(): half the memory, values equal to the doubles'.
    void readRows(int first, int count, std::span<float> heights);
    bool fitsFloat() const { return fitsFloat_; }
    // The same into a whole buffer, whose storage may be exchanged for that of the rows read
    // ahead instead of copied; it keeps its size.
    void readRows(int first, int count, std::vector<double>& heights);
    void readRows(int first, int count, std::vector<float>& heights);

    // A pass over the whole map; empty when no cell has a height.
    std::optional<HeightRange> range();

private:
    // A new handle on the file, decoding on `threads` where the driver can; null on failure.
    GDALDataset* openDataset(int threads) const;
    void openBand(const ReadOptions& options);
    void readGeoreference(const ReadOptions& options);
    template <typename Height>
    void read(int first, int count, std::span<Height> heights, std::vector<Height>* whole);
    // The same on this thread alone, adding the heights to `seen` if given.
    template <typename Height>
    void readHere(int first, int count, std::span<Height> heights, Extremes* seen);
    [[noreturn]] void throwFault(int first, std::size_t cell, double height) const;
    // The rows read ahead into `heights`, if they are [first, first + count) read as Height.
    template <typename Height>
    bool takeAhead(int first, int count, std::span<Height> heights, std::vector<Height>* whole);
    // Into a buffer of `size` values or more.
    template <typename Height> void readAhead(int first, int count, std::size_t size);
    template <typename Height> std::vector<Height>& aheadRows();
    template <typename Height> std::optional<HeightRange> rangeOf();

    struct DatasetCloser {
        void operator()(GDALDataset* dataset) const;
    };
    std::string path_;
    std::unique_ptr<GDALDataset, DatasetCloser> dataset_;
    GDALRasterBand* band_ = nullptr; // owned by the dataset
    MapInfo info_;
    int blockRows_ = 1;
    NoDataRule noData_; // the NoData value as the band's type holds it
    bool fitsFloat_ = false;
    std::vector<std::uint8_t> mask_; // the mask's rows of the last read
    // The rows after a read, read on the lanes while the caller works on those it has.
    struct Ahead {
        int first = 0;
        int count = 0;
        bool floats = false;
    };
    std::optional<Ahead> ahead_;
    int lastEnd_ = 0; // the row after the last read
    std::vector<float> aheadFloats_;
    std::vector<double> aheadDoubles_;
    // Last: no lane may outlive the rows it reads into.
    std::unique_ptr<BlockLanes> lanes_; // a GeoTIFF's blocks on several threads
};

} // namespace raylight::geo
