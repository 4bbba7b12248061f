#pragma once

#include <functional>
#include <string>

namespace raylight::bench {

// Undoing each PNG filter on rows of a made-up relief, 8 and 16 bits, on every path the
// processor runs, against the floor: copying the same filtered bytes into place, which the
// reader pays anyway as it inflates them.
void registerUnfilterBenchmarks();

// The times and ratios of one run; `micros` gives a benchmark's best time in microseconds, 0 if
// it did not run.
void printUnfilterRatios(const std::function<double(const std::string&)>& micros);

} // namespace raylight::bench
