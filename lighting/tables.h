#pragma once

#include "lighting/plan.h"
#include "lighting/kernels.h"

namespace raylight {

// The rays per row, the u of every sample, the divisions of the vector and 16-bit kernels and
// the colors by hit count.
kernels::RowTables makeRowTables(const DerivedValues& derived);

// Whether the vector kernels' division agrees with the table of u for every 8-bit sample.
bool divisionExact(const kernels::RowTables& tables);

} // namespace raylight
