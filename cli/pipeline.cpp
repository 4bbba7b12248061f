#include "cli/pipeline.h"

#include "parallel/inflight.h"
#include "parallel/workerpool.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace raylight::cli {
namespace {

// Large enough that handing a block to a thread costs little next to lighting it, small enough
// that a few blocks per thread stay in the cache and the memory stays small.
constexpr std::size_t blockLightBytes = std::size_t{256} << 10;
// All blocks in flight together, map and light (hit counts, when asked for, come on top, as
// large as the light); a very wide map still gets two.
constexpr std::size_t inFlightBytes = std::size_t{16} << 20;

std::size_t lightRowBytes(int width) {
    return static_cast<std::size_t>(width) * 4;
}

// One block of map rows and the light rows made from them.
struct Block {
    std::vector<std::uint8_t> map;
    std::vector<std::uint8_t> light;
    std::vector<std::int32_t> hits; // only when counting
    int rows = 0;
    HitStats stats;
};

struct BlockViews {
    HeightMapView map;
    LightRasterView light;
};

// The block's rows of map and light as the engine and the writer take them.
BlockViews views(const MapShape& shape, Block& block) {
    return {{block.map.data(), shape.width, block.rows,
             static_cast<std::ptrdiff_t>(shape.rowBytes()), shape.bitsPerSample / 8,
             shape.bitsPerSample},
            {block.light.data(), shape.width, block.rows,
             static_cast<std::ptrdiff_t>(lightRowBytes(shape.width))}};
}

} // namespace

std::size_t MapShape::rowBytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerSample / 8);
}

LightPipeline::LightPipeline(const MapShape& shape, const LightingParams& params, int rowsPerBlock)
    : shape_(shape), plan_(params, shape.bitsPerSample), rowsPerBlock_(rowsPerBlock) {
    if (shape.width <= 0 || shape.height <= 0)
        throw LightingError("the height map is empty");
    if (shape.width > maxWidth)
        throw std::length_error("the map is too wide to light (" + std::to_string(shape.width) +
                                " pixels; at most " + std::to_string(maxWidth) + ")");
    if (rowsPerBlock_ <= 0)
        rowsPerBlock_ = static_cast<int>(
            std::max<std::size_t>(1, blockLightBytes / lightRowBytes(shape.width)));
    rowsPerBlock_ = std::min(rowsPerBlock_, shape.height);
}

std::optional<HitStats> LightPipeline::run(const RowStreams& streams, parallel::WorkerPool& pool,
                                           bool countHits) const {
    const std::size_t rowBytes = shape_.rowBytes();
    const std::size_t blockBytes = (rowBytes + lightRowBytes(shape_.width)) * rowsPerBlock_;
    const std::size_t blocks = (static_cast<std::size_t>(shape_.height) + rowsPerBlock_ - 1) /
                               static_cast<std::size_t>(rowsPerBlock_);
    // Two blocks per thread keep every thread busy while the reader fills the next one; a pool
    // of one lights each block as it is handed over.
    const auto threads = static_cast<std::size_t>(pool.size());
    const std::size_t depth = std::min({blocks, threads == 1 ? 1 : 2 * threads,
                                        std::max<std::size_t>(2, inFlightBytes / blockBytes)});
    std::vector<Block> slots(depth); // before `inFlight`, which must go first
    parallel::InFlight<void> inFlight(depth);
    std::optional<HitStats> total;
    if (countHits)
        total.emplace();

    const auto lightBlock = [this, countHits](Block& block) {
        const BlockViews view = views(shape_, block);
        plan_.light(view.map, view.light);
        if (countHits) {
            const std::size_t pixels = static_cast<std::size_t>(shape_.width) * block.rows;
            const std::span<std::int32_t> hits = std::span(block.hits).first(pixels);
            plan_.countHits(view.map, shape_.width, block.rows, hits);
            block.stats = {};
            block.stats.addRows(hits, shape_.width);
        }
    };
    std::size_t written = 0;
    const auto writeOldest = [&] {
        inFlight.takeOldest();
        Block& block = slots[written % depth];
        streams.writeRows(views(shape_, block).light);
        if (total)
            total->add(block.stats);
        ++written;
    };

    for (std::size_t issued = 0; issued < blocks; ++issued) {
        if (inFlight.full())
            writeOldest();
        Block& block = slots[issued % depth];
        const int firstRow = static_cast<int>(issued) * rowsPerBlock_;
        block.rows = std::min(rowsPerBlock_, shape_.height - firstRow);
        block.map.resize(rowBytes * rowsPerBlock_);
        block.light.resize(lightRowBytes(shape_.width) * rowsPerBlock_);
        if (countHits)
            block.hits.resize(static_cast<std::size_t>(shape_.width) * rowsPerBlock_);
        for (int row = 0; row < block.rows; ++row)
            streams.readRow(std::span(block.map).subspan(rowBytes * row, rowBytes));
        inFlight.push(pool.submit([lightBlock, &block] { lightBlock(block); }));
    }
    while (!inFlight.empty())
        writeOldest();
    return total;
}

} // namespace raylight::cli
