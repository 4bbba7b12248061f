#pragma once

#include <cstdint>

namespace raylight {

// The machine's physical memory in bytes; the largest value when the system does not say.
std::uint64_t physicalMemory();

} // namespace raylight
