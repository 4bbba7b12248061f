#include "parallel/threadpriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace raylight::parallel {
namespace {

int ownNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

struct Seen {
    int niceBefore = 0;
    int niceAfter = 0;
    int policyAfter = -1;
};

// On a thread of its own: the nice value is per thread on Linux, and it cannot be taken back.
Seen askOnAThread(int policy) {
    Seen seen;
    std::thread([&] {
        const sched_param none{};
        if (policy != SCHED_OTHER)
            ::sched_setscheduler(0, policy, &none);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(ownNice() + 2, 19));
        seen.niceBefore = ownNice();
        askForShortSlices();
        seen.niceAfter = ownNice();
        seen.policyAfter = ::sched_getscheduler(0);
    }).join();
    return seen;
}

// The slice is a hint; what the thread was given by the user, its nice value and its policy,
// must stay as they were.
TEST(ThreadPriority, ShortSlicesKeepTheThreadsNiceValueAndPolicy) {
    for (const int policy : {SCHED_OTHER, SCHED_BATCH}) {
        const Seen seen = askOnAThread(policy);
        EXPECT_EQ(seen.niceAfter, seen.niceBefore) << "policy " << policy;
        EXPECT_EQ(seen.policyAfter, policy);
    }
}

} // namespace
} // namespace raylight::parallel
