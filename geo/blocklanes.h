#pragma once

#include "geo/cellscan.h"
#include "parallel/workerpool.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace raylight::geo {

// A GeoTIFF band whose blocks are decoded on threads of ours, each lane with a handle of its own
// on the file: GDAL lets one thread at a time use a handle, and blocks read one by one bypass
// its block cache and its worker pool, which the product's compression needs. Reads are all or
// nothing: on any fault the caller reads the same rows again on its own handle, which reports
// the fault as a reading on one thread does.
class BlockLanes {
public:
    // None when the file is not a GeoTIFF or a handle cannot be opened.
    static std::unique_ptr<BlockLanes> open(const std::string& path, int band, int lanes);
    ~BlockLanes();
    BlockLanes(const BlockLanes&) = delete;
    BlockLanes& operator=(const BlockLanes&) = delete;

    int lanes() const { return pool_.size(); }

    // Starts reading rows [first, first + count) into `heights`, NoData as NaN, and returns:
    // `heights` must stay until finish(). One read at a time.
    template <typename Height>
    void startRows(int first, int count, std::span<Height> heights, const NoDataRule& rule);
    // Waits for the read started; false when a block could not be read or a cell is NaN or
    // infinite without being NoData.
    bool finish();
    template <typename Height>
    bool readRows(int first, int count, std::span<Height> heights, const NoDataRule& rule) {
        startRows(first, count, heights, rule);
        return finish();
    }
    // The extremes of the whole band, NoData left out; none on a fault.
    template <typename Height> std::optional<Extremes> extremes(const NoDataRule& rule);

private:
    struct Lane;
    struct Pending;
    using Job = std::function<bool(Lane&, int)>; // false on a fault
    explicit BlockLanes(int lanes);
    // Starts `job(lane, item)` for every item in [0, items), spread over the lanes.
    void start(int items, Job job);

    std::vector<Lane> lanes_;
    std::unique_ptr<Pending> pending_;
    int width_ = 0;
    int height_ = 0;
    int blockWidth_ = 1;
    int blockHeight_ = 1;
    parallel::WorkerPool pool_;
};

} // namespace raylight::geo
