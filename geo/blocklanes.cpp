/*
 * Decodes a raster band block by block on several threads, into rows of heights or into the band's
 * extremes. open() gives each lane its own dataset and accepts them only if they agree. start()
 * hands out numbered items through an atomic counter, and finish() waits for the lanes and tells
 * whether a job failed; only one read may be pending between the two. startRows() and extremes()
 * both number the blocks row by row from the left.
 */
#include "geo/blocklanes.h"

#include "geo/gdalsession.h"

#include <gdal_priv.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <type_traits>

namespace raylight::geo {

// One handle with its block buffer. A read runs at most one task per lane, so neither needs a
// lock.
struct BlockLanes::Lane {
    struct Closer {
        void operator()(GDALDataset* dataset) const {
            GdalErrors quiet;
            GDALClose(GDALDataset::ToHandle(dataset));
        }
    };
    std::unique_ptr<GDALDataset, Closer> dataset;
    GDALRasterBand* band = nullptr; // owned by the dataset
    GDALDataType type = GDT_Unknown;
    int typeBytes = 0;
    int blockWidth = 0;
    int blockHeight = 0;
    std::vector<std::uint8_t> block; // one block as the file holds it

    // False when the file is not a GeoTIFF with that band.
    bool open(const std::string& path, int bandNumber) {
        GdalErrors quiet;
        const char* const drivers[] = {"GTiff", nullptr};
        // No NUM_THREADS: each lane decodes on its own thread.
        dataset.reset(GDALDataset::FromHandle(GDALOpenEx(
            path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr)));
        if (!dataset || bandNumber < 1 || bandNumber > dataset->GetRasterCount())
            return false;
        band = dataset->GetRasterBand(bandNumber);
        type = band->GetRasterDataType();
        typeBytes = GDALGetDataTypeSizeBytes(type);
        band->GetBlockSize(&blockWidth, &blockHeight);
        if (blockWidth < 1 || blockHeight < 1 || typeBytes < 1)
            return false;
        block.resize(std::size_t(blockWidth) * std::size_t(blockHeight) * std::size_t(typeBytes));
        return true;
    }
    // Any lane may be given any block, while the block arithmetic uses the first lane's sizes, so
    // all must match. Both lanes must have been opened.
    bool sameAs(const Lane& other) const {
        return band->GetXSize() == other.band->GetXSize() &&
               band->GetYSize() == other.band->GetYSize() && type == other.type &&
               blockWidth == other.blockWidth && blockHeight == other.blockHeight;
    }
    // Block (x, y) into `block`; false when GDAL fails.
    bool read(int x, int y) {
        GdalErrors errors;
        return band->ReadBlock(x, y, block.data()) == CE_None && !errors.failed();
    }
    // The first `count` cells of the block's row `row`, converted into `into`.
    template <typename Height> void copyRow(int row, int count, Height* into) const {
        // Steps by the full block width even where the map's right edge cuts the block, because
        // the buffer holds a whole block.
        const std::size_t at = std::size_t(row) * std::size_t(blockWidth) * std::size_t(typeBytes);
        GDALCopyWords(block.data() + at, type, typeBytes, into,
                      std::is_same_v<Height, float> ? GDT_Float32 : GDT_Float64,
                      static_cast<int>(sizeof(Height)), count);
    }
};

std::unique_ptr<BlockLanes> BlockLanes::open(const std::string& path, int band, int lanes) {
    prepareGdal();
    std::unique_ptr<BlockLanes> made(new BlockLanes(std::max(lanes, 1)));
    // Each lane opens its own handle, all at once: each reads the file's directory.
    made->start(made->lanes(), [&made, &path, band](Lane&, int lane) {
        // The item number picks the handle, not the lane running the job: one thread may take two
        // items and another none, yet each handle is opened once.
        return made->lanes_[static_cast<std::size_t>(lane)].open(path, band);
    });
    if (!made->finish())
        return nullptr;
    const Lane& first = made->lanes_.front();
    for (const Lane& lane : made->lanes_)
        if (!lane.sameAs(first))
            return nullptr;
    made->width_ = first.band->GetXSize();
    made->height_ = first.band->GetYSize();
    made->blockWidth_ = first.blockWidth;
    made->blockHeight_ = first.blockHeight;
    return made;
}

BlockLanes::BlockLanes(int lanes) : lanes_(static_cast<std::size_t>(lanes)), pool_(lanes) {}

struct BlockLanes::Pending {
    Job job;
    int items = 0;
    std::atomic<int> next{0};
    std::atomic<bool> fault{false};
    std::future<void> first;               // the lane that starts the others
    std::vector<std::future<void>> others; // written by the first lane only

    // Every lane stopped, before anything they write into goes.
    void wait() {
        if (!first.valid())
            return;
        first.wait();
        for (std::future<void>& lane : others)
            lane.wait();
    }
};

// A read nobody finished still uses the lanes and the caller's memory, so it is waited for and its
// result dropped.
BlockLanes::~BlockLanes() {
    if (pending_)
        pending_->wait();
}

void BlockLanes::start(int items, Job job) {
    if (pending_)
        throw std::logic_error("a read of blocks started before the last one finished");
    // On the heap, so that the tasks' reference stays good when finish() moves the pointer out.
    pending_ = std::make_unique<Pending>();
    Pending& pending = *pending_;
    pending.job = std::move(job);
    pending.items = items;
    // No more lanes than items: 3 blocks on 8 lanes wake 3. With none, finish() returns true at
    // once.
    const std::size_t used = std::min(lanes_.size(), std::size_t(std::max(items, 0)));
    if (used == 0)
        return;
    const auto lane = [this, &pending](std::size_t i) {
        // After a fault the rest is read again on one thread anyway.
        for (int item = pending.next++; item < pending.items && !pending.fault;
             item = pending.next++)
            if (!pending.job(lanes_[i], item))
                pending.fault = true;
    };
    // Waking a thread can cost the waker its processor on a busy machine: the caller wakes
    // one lane, which wakes the others.
    pending.first = pool_.submit([this, &pending, used, lane] {
        pending.others.reserve(used - 1);
        for (std::size_t i = 1; i < used; ++i)
            pending.others.push_back(pool_.submit([lane, i] { lane(i); }));
        lane(0);
    });
}

// The pending read is taken out first, so a new one can start even if get() rethrows a job's
// exception. All lanes are waited for before the first get(), because a throw destroys the state
// they share.
bool BlockLanes::finish() {
    if (!pending_)
        throw std::logic_error("no read of blocks to finish");
    const std::unique_ptr<Pending> pending = std::move(pending_);
    pending->wait();
    if (pending->first.valid())
        pending->first.get();
    for (std::future<void>& lane : pending->others)
        lane.get();
    return !pending->fault;
}

template <typename Height>
void BlockLanes::startRows(int first, int count, std::span<Height> heights,
                           const NoDataRule& rule) {
    const int top = first / blockHeight_;
    // With blocks of 256 rows, rows 500 to 599 touch block rows 1 and 2. A count of 0 puts bottom
    // above top and gives no items.
    const int bottom = count > 0 ? (first + count - 1) / blockHeight_ : top - 1;
    const int columns = (width_ + blockWidth_ - 1) / blockWidth_;
    // Captures copies of the span and the rule, because this function returns before the jobs are
    // done.
    start((bottom - top + 1) * columns, [=, this](Lane& lane, int item) {
        const int y = top + item / columns;
        const int x = item % columns;
        if (!lane.read(x, y))
            return false;
        const int x0 = x * blockWidth_;
        const int cells = std::min(blockWidth_, width_ - x0);
        // Clips the block to the rows asked for: from row 500, block row 1 (rows 256 to 511) gives
        // rows 500 to 511, starting at its own row 244. Blocks fill separate parts of `heights`,
        // so no lock is needed.
        const int from = std::max(y * blockHeight_, first);
        const int to = std::min({(y + 1) * blockHeight_, first + count, height_});
        for (int row = from; row < to; ++row) {
            const auto into =
                heights.subspan(std::size_t(row - first) * std::size_t(width_) + std::size_t(x0),
                                std::size_t(cells));
            lane.copyRow(row - y * blockHeight_, cells, into.data());
            Extremes unused;
            // Must come before markNoData(): the NaNs it writes for a NoData value would count as
            // faults here.
            if (!scanCells<Height>(into, rule, unused))
                return false;
            markNoData(into, rule);
        }
        return true;
    });
}

template <typename Height> std::optional<Extremes> BlockLanes::extremes(const NoDataRule& rule) {
    const int rows = (height_ + blockHeight_ - 1) / blockHeight_;
    const int columns = (width_ + blockWidth_ - 1) / blockWidth_;
    // One slot per block, so the jobs write without a lock. They may capture by reference, as
    // finish() is called before this function leaves.
    std::vector<Extremes> found(static_cast<std::size_t>(rows) * std::size_t(columns));
    start(static_cast<int>(found.size()), [&](Lane& lane, int item) {
        const int y = item / columns;
        const int x = item % columns;
        if (!lane.read(x, y))
            return false;
        // Leaves out the padding of edge blocks: a map 1000 wide in blocks of 256 has 232 cells in
        // its fourth column.
        const int cells = std::min(blockWidth_, width_ - x * blockWidth_);
        const int blockRows = std::min(blockHeight_, height_ - y * blockHeight_);
        std::vector<Height> row(static_cast<std::size_t>(cells));
        Extremes& seen = found[static_cast<std::size_t>(item)];
        for (int r = 0; r < blockRows; ++r) {
            lane.copyRow(r, cells, row.data());
            if (!scanCells<Height>(row, rule, seen))
                return false;
        }
        return true;
    });
    if (!finish())
        return std::nullopt;
    Extremes all;
    // Blocks with only NoData add nothing; if all are such, the result is present with `any`
    // false.
    for (const Extremes& block : found)
        all.add(block);
    return all;
}

// The templates are defined in this source file, so the types callers use must be instantiated
// here. copyRow() treats every type but float as double.
template void BlockLanes::startRows(int, int, std::span<float>, const NoDataRule&);
template void BlockLanes::startRows(int, int, std::span<double>, const NoDataRule&);
template std::optional<Extremes> BlockLanes::extremes<float>(const NoDataRule&);
template std::optional<Extremes> BlockLanes::extremes<double>(const NoDataRule&);

} // namespace raylight::geo
