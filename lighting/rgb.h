#pragma once

// Light written straight as the pixels of a picture held in memory: R, G, B (and A) bytes per
// cell in place of the engine's B, G, R, A words, for callers that hand the whole picture over
// rather than a file. A row's lit columns are turned while they are in the cache and its unlit
// tail is filled with the shadow in whole runs, never lit word by word.

#include "lighting/plan.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace raylight {

// How many pixels one step of PixelRows turns: the widest the processor has, so that the
// tests can cover each.
enum class PixelGroups { Widest, Sixteen, One };

// Rows of light words as pixels of 3 (R, G, B) or 4 (R, G, B, A) bytes.
class PixelRows {
public:
    // Throws LightingError for other channel counts. `streaming`: stores that bypass the cache,
    // for pictures larger than it, which would otherwise read every line before writing it.
    PixelRows(int channels, bool streaming, PixelGroups groups = PixelGroups::Widest);

    int channels() const { return channels_; }

    // Pixels [0, words.size()) of one row at `out`: words[x] for x < lit, `rest` from there on.
    // The words past `lit` are scratch and may be overwritten.
    void write(std::span<std::uint32_t> words, int lit, std::uint32_t rest,
               std::uint8_t* out) const;
    // Once a thread has written its last row: its streamed stores reach memory in order.
    void finish() const;

private:
    int channels_;
    bool streaming_;
    bool vector_ = false; // sixteen pixels at a time
    bool wide_ = false;   // sixty-four
};

// Rows lit from the west, the row engine's kernels as LightingPlan chooses them, written as
// pixels. The const members only read the plan, so many threads may light blocks at once.
class PixelPlan {
public:
    // Throws LightingError as LightingPlan does.
    PixelPlan(const LightingParams& params, int bitsPerSample);
    PixelPlan(const LightingParams& params, int bitsPerSample, RowKernel kernel);

    // Map row y into the pixel row at out + y * stride, for the map's rows; `scratch` holds at
    // least scratchWords(map.width) words. Throws LightingError for a map the plan cannot take
    // or a short scratch, before any pixel is written.
    void light(const HeightMapView& map, std::uint8_t* out, std::ptrdiff_t stride,
               const PixelRows& pixels, std::span<std::uint32_t> scratch) const;
    static std::size_t scratchWords(int width) { return 2 * static_cast<std::size_t>(width); }

    RowKernel kernel() const { return rows_.kernel(); }
    // The word of a cell no ray reaches.
    std::uint32_t shadow() const { return tables_.byHits[0]; }

private:
    LightingPlan rows_; // the checks and the kernel
    kernels::RowTables tables_;
    int bitsPerSample_;
};

} // namespace raylight
