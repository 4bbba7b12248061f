#pragma once

#include "cli/hitstats.h"
#include "lighting/plan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace raylight::parallel {
class WorkerPool;
}

namespace raylight::cli {

// The map as the reader delivers it: rows of width samples of 8 or 16 bits.
struct MapShape {
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;

    std::size_t rowBytes() const;
};

// Where map rows come from and light rows go, top to bottom. readRow fills one row of
// MapShape::rowBytes(); writeRows takes the next rows of BGRA light pixels.
struct RowStreams {
    std::function<void(std::span<std::uint8_t>)> readRow;
    std::function<void(const ConstLightRasterView&)> writeRows;
};

// Lights a map that arrives row by row. Rows are read into blocks; each full block is lit on the
// pool while the next one is read, and blocks are written in order as they are done. Only a few
// blocks per thread are held at a time, so memory follows the width, never the height.
class LightPipeline {
public:
    // Widest map lit: a block holds at least one row of four bytes a pixel, and a few blocks
    // per thread are in flight, so this keeps its own buffers under a few hundred megabytes.
    static constexpr int maxWidth = 1 << 24;

    // rowsPerBlock 0: as many rows as make about a quarter of a megabyte of light. Throws
    // LightingError for parameters out of range or samples of other than 8 or 16 bits, and
    // std::length_error for a map wider than maxWidth, before anything is allocated.
    LightPipeline(const MapShape& shape, const LightingParams& params, int rowsPerBlock = 0);

    int rowsPerBlock() const { return rowsPerBlock_; }

    // Streams every row through; with countHits, also returns the hit statistics of the map.
    // Rethrows what the streams or the engine threw, after every block in flight has finished.
    std::optional<HitStats> run(const RowStreams& streams, parallel::WorkerPool& pool,
                                bool countHits) const;

private:
    MapShape shape_;
    LightingPlan plan_;
    int rowsPerBlock_;
};

} // namespace raylight::cli
