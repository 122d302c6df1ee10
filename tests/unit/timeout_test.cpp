// The timeout rule: which periods are taken, against the timer's own limit.
#include <gtest/gtest.h>

#include <climits>

#include "timeout.h"

namespace {

// One second up to the timer's longest period is taken.
TEST(TimeoutSecsValid, Range)
{
    struct { int secs; unsigned max_period_ms; int valid; } cases[] = {
        { 0, 65535, 0 },         { -1, 65535, 0 },
        { 1, 65535, 1 },         { 65, 65535, 1 },
        { 66, 65535, 0 },        { INT_MAX, 65535, 0 },
        { INT_MIN, 65535, 0 },
        { 0, 1000000, 0 },       { -1, 1000000, 0 },
        { 1, 1000000, 1 },       { 1000, 1000000, 1 },
        { 1001, 1000000, 0 },    { INT_MAX, 1000000, 0 },
        { INT_MIN, 1000000, 0 },
        // 4294968 s is 704 ms once the milliseconds wrap at 32 bits.
        { 4294968, 65535, 0 },   { 4294968, 1000000, 0 },
        // A timer that cannot say its maximum, or one below a second,
        // runs no timeout at all.
        { 1, 0, 0 },             { 1, 999, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.valid, timeout_secs_valid(c.secs, c.max_period_ms))
            << "secs " << c.secs << ", max period " << c.max_period_ms << " ms";
}

// What the multimedia timer reports as its longest delay (0: it cannot say)
// against the bound taken; beyond that, a timer that cannot say no longer
// refuses every period, since the window timer backstop ends any of them.
TEST(TimeoutPeriodBound, Capped)
{
    struct { unsigned reported, bound; int three_secs_valid; } cases[] = {
        { 0, 1000000, 1 },             // no report: the backstop's range
        { 65535, 65535, 1 },           // Wine
        { 1000000, 1000000, 1 },       // Windows
        { 1000001, 1000000, 1 },
        { 0xFFFFFFFFu, 1000000, 1 },   // 4294967 s would wrap secs * 1000
        { 2999, 2999, 0 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.bound, timeout_period_bound(c.reported)) << "reported " << c.reported;
        EXPECT_EQ(c.three_secs_valid,
                  timeout_secs_valid(3, timeout_period_bound(c.reported)))
            << "reported " << c.reported;
    }
}

}  // namespace
