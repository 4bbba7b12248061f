#include "parallel/threadpriority.h"

#include <cerrno>
#include <cstdint>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace raylight::parallel {
namespace {

// The kernel's struct sched_attr, first version: glibc 2.36 has no wrapper, and the kernel's
// header clashes with <sched.h>.
struct SchedAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime; // for the fair class: the slice asked for
    std::uint64_t deadline;
    std::uint64_t period;
};

// The shortest slice the kernel grants.
constexpr std::uint64_t shortSliceNs = 100'000;

} // namespace

void askForShortSlices() {
    if (::sched_getscheduler(0) != SCHED_OTHER)
        return;
    SchedAttributes attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    errno = 0;
    attributes.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0)
        return;
    attributes.runtime = shortSliceNs;
    ::syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

} // namespace raylight::parallel
