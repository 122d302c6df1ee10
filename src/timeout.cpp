#include "timeout.h"

#include "mm_timer.h"

int timeout_msec = 20000;

int policy_timeout_secs;

int timeout_secs_valid(int secs, unsigned max_period_ms)
{
    return secs > 0 && (unsigned)secs <= max_period_ms / 1000;
}

unsigned timeout_period_bound(unsigned reported_max_ms)
{
    /* A timer that cannot say its limit may be missing altogether; the run
     * then ends by the window timer backstop, which takes far longer
     * periods.  The Windows multimedia limit is kept as the ceiling either
     * way: every start-up on Windows then offers the same range, and
     * secs * 1000 stays within 32 bits whatever a timer reports. */
    if (reported_max_ms == 0 || reported_max_ms > TIMEOUT_PERIOD_CEILING_MS)
        return TIMEOUT_PERIOD_CEILING_MS;
    return reported_max_ms;
}

int timeout_secs_runnable(int secs)
{
    return timeout_secs_valid(secs, timeout_period_bound(mm_timer_max_period()));
}

void apply_timeout_policy(int secs)
{
    policy_timeout_secs = secs;
    if (secs)
        timeout_msec = secs * 1000;
}

int timeout_secs_max(void)
{
    return (int)(timeout_period_bound(mm_timer_max_period()) / 1000);
}
