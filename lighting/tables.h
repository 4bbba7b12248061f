#pragma once

#include "lighting/kernels.h"
#include "lighting/plan.h"

namespace raylight {

// The rays per row, the u of every sample, the divisions of the vector and 16-bit kernels and
// the colors by hit count.
kernels::RowTables makeRowTables(const DerivedValues& derived);

// Whether the vector kernels' division by rayStep, the one the tables were made for, agrees with
// the table of u for every 8-bit sample and divides every 16-bit sample exactly.
bool divisionExact(const kernels::RowTables& tables, std::int32_t rayStep);

} // namespace raylight
