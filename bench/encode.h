#pragma once

#include "common/raster.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace raylight::bench {

// The light PNG writer on light pictures of the embedded map and of a larger made-up relief:
// against libspng's encoder with its default settings (zlib level 6, a filter chosen per row),
// and against the floor, the stream's bytes laid out and written with no compression at all.
// The benchmarks refer to this object: keep it until they have run.
class EncodeBenchmarks {
public:
    explicit EncodeBenchmarks(const HeightMapView& embeddedMap);
    EncodeBenchmarks(const EncodeBenchmarks&) = delete;
    EncodeBenchmarks& operator=(const EncodeBenchmarks&) = delete;

    // The ratios of one run; `micros` gives a benchmark's best time in microseconds, 0 if it
    // did not run.
    void printRatios(const std::function<double(const std::string&)>& micros) const;

    struct Picture {
        std::string label;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bgra;
        std::vector<std::uint8_t> rgb;
    };

private:
    void add(const std::string& name, std::function<void(const std::string&)> encode);

    std::vector<Picture> pictures_;
    std::map<std::string, std::uintmax_t> bytes_; // file size per benchmark that ran
};

} // namespace raylight::bench
