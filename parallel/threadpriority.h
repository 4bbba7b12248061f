#pragma once

namespace raylight::parallel {

// For a thread on a chain that others wait for (reading a map): a short scheduler slice, so that
// when it wakes it takes a CPU from a thread with the usual slice soon instead of after that
// slice. Best effort and without privileges: honoured by Linux 6.12 and later, accepted and
// ignored by older kernels; a refusal changes only the timing and is not reported. A thread
// under another policy than the usual one (run with chrt, say) is left as it is. Threads that
// the caller starts afterwards inherit the slice.
void askForShortSlices();

} // namespace raylight::parallel
