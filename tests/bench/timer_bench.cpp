/*
 * How well the interval timer slots keep time on this host: the intervals a
 * one-second slot delivers, the firings its guard drops, and how late a
 * whole-timeout slot ends cleaning mode.  Runs the two slots at once, as
 * cleaning mode does (the tick on slot 2, the timeout on slot 1).
 *
 *   timer_bench [--seconds N] [--expiries K] [--period MS]
 *
 * N: how long the tick slot runs (at least 30 s by default, longer if the
 * expiries need it); K: how many 10 s expiries are measured one after the
 * other; MS: the tick period (1000).  Prints figures; exits 1 when a slot
 * could not be started or a firing did not come in time.
 */
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "mm_timer.h"

#define BENCH_TICK_SLOT 2
#define BENCH_EXPIRY_SLOT 1
#define BENCH_EXPIRY_MS 10000

static int run_seconds = 30;
static int expiry_runs = 3;
static UINT tick_period = 1000;

/* Firings that reached the guard's decision, per slot.  The platform calls
 * count_firing in place of mm_timer_proc; it marks its thread with the slot
 * it is firing, and the guard's one counter reading is counted for that
 * slot (start's own reading, on the main thread, is not). */
static volatile LONG guard_decisions[MM_TIMER_SLOTS];
static thread_local int firing_index = -1;

static volatile LONG tick_deliveries;
static std::vector<LONGLONG> tick_accepted;   /* sized before the slot runs */
static LONGLONG expiry_accepted;
static HANDLE expiry_done;

static int slot_of(DWORD_PTR user)
{
    for (int i = 0; i < MM_TIMER_SLOTS; i++)
        if (user == (DWORD_PTR)&mm_timers[i])
            return i;
    return -1;
}

static void CALLBACK count_firing(UINT id, UINT msg, DWORD_PTR user,
                                  DWORD_PTR r1, DWORD_PTR r2)
{
    firing_index = slot_of(user);
    mm_timer_proc(id, msg, user, r1, r2);
    firing_index = -1;
}

static BOOL WINAPI counting_query_counter(LARGE_INTEGER *now)
{
    if (firing_index >= 0)
        InterlockedIncrement(&guard_decisions[firing_index]);
    return mm_timer_real_api.query_counter(now);
}

static MMRESULT WINAPI routing_set_event(UINT delay, UINT resolution,
                                         LPTIMECALLBACK, DWORD_PTR user,
                                         UINT type)
{
    return mm_timer_real_api.set_event(delay, resolution, count_firing, user,
                                       type);
}

static void on_tick(DWORD_PTR)
{
    /* The guard has just stored its own counter reading: the exact moment
     * of the delivery as the slot saw it. */
    LONG n = tick_deliveries;
    if ((size_t)n < tick_accepted.size())
        tick_accepted[n] = mm_timers[BENCH_TICK_SLOT].last_accepted;
    InterlockedIncrement(&tick_deliveries);
}

static void on_expiry(DWORD_PTR)
{
    expiry_accepted = mm_timers[BENCH_EXPIRY_SLOT].last_accepted;
    stop_mm_timer(BENCH_EXPIRY_SLOT);   /* as the expiry of cleaning mode does */
    SetEvent(expiry_done);
}

static double to_ms(LONGLONG counts, LONGLONG freq)
{
    return (double)counts * 1000.0 / (double)freq;
}

static int read_args(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (!value) {
            fprintf(stderr, "timer_bench: %s needs a value\n", argv[i]);
            return 0;
        }
        int n = atoi(value);
        if (!strcmp(argv[i], "--seconds") && n > 0)
            run_seconds = n;
        else if (!strcmp(argv[i], "--expiries") && n >= 0)
            expiry_runs = n;
        else if (!strcmp(argv[i], "--period") && n > 0)
            tick_period = (UINT)n;
        else {
            fprintf(stderr, "timer_bench: bad argument %s %s\n", argv[i], value);
            return 0;
        }
        i++;
    }
    return 1;
}

/* Runs the expiries one after the other while the tick slot runs; fills
 * errors_ms with delivered time minus the period.  1 on success. */
static int measure_expiries(LONGLONG freq, std::vector<double> &errors_ms)
{
    for (int k = 0; k < expiry_runs; k++) {
        ResetEvent(expiry_done);
        if (!start_mm_timer(BENCH_EXPIRY_SLOT, BENCH_EXPIRY_MS, on_expiry, 0)) {
            fprintf(stderr, "timer_bench: start of the %d ms slot failed\n",
                    BENCH_EXPIRY_MS);
            return 0;
        }
        LONGLONG started = mm_timers[BENCH_EXPIRY_SLOT].last_accepted;
        if (WaitForSingleObject(expiry_done, BENCH_EXPIRY_MS + 5000) != WAIT_OBJECT_0) {
            stop_mm_timer(BENCH_EXPIRY_SLOT);
            fprintf(stderr, "timer_bench: no expiry within %d ms\n",
                    BENCH_EXPIRY_MS + 5000);
            return 0;
        }
        errors_ms.push_back(to_ms(expiry_accepted - started, freq) - BENCH_EXPIRY_MS);
        printf("  expiry %d: %+.3f ms\n", k + 1, errors_ms.back());
        fflush(stdout);
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (!read_args(argc, argv))
        return 2;
    setvbuf(stdout, NULL, _IOLBF, 0);

    mm_timer_api.query_counter = counting_query_counter;
    mm_timer_api.set_event = routing_set_event;
    expiry_done = CreateEventA(NULL, TRUE, FALSE, NULL);

    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const LONGLONG freq = f.QuadPart;
    TIMECAPS caps = {};
    timeGetDevCaps(&caps, sizeof caps);

    int seconds = std::max(run_seconds, expiry_runs * BENCH_EXPIRY_MS / 1000);
    printf("timer bench: counter %lld Hz, timer resolution %u..%u ms; "
           "%u ms slot for %d s, %d expiries of %d ms at the same time\n",
           (long long)freq, caps.wPeriodMin, caps.wPeriodMax, tick_period,
           seconds, expiry_runs, BENCH_EXPIRY_MS);

    tick_accepted.assign((size_t)seconds * 1000 / tick_period * 2 + 16, 0);
    if (!start_mm_timer(BENCH_TICK_SLOT, tick_period, on_tick, 0)) {
        fprintf(stderr, "timer_bench: start of the %u ms slot failed\n", tick_period);
        return 1;
    }
    const LONGLONG tick_started = mm_timers[BENCH_TICK_SLOT].last_accepted;
    const ULONGLONG run_end = GetTickCount64() + (ULONGLONG)seconds * 1000;

    std::vector<double> errors_ms;
    int ok = measure_expiries(freq, errors_ms);
    while (ok && GetTickCount64() < run_end)
        Sleep(50);
    stop_mm_timer(BENCH_TICK_SLOT);
    if (!ok)
        return 1;

    LONG delivered = tick_deliveries;
    LONG decided = guard_decisions[BENCH_TICK_SLOT];
    printf("tick: %ld firings reached the guard, %ld delivered, %ld dropped\n",
           (long)decided, (long)delivered, (long)(decided - delivered));
    if (delivered == 0) {
        fprintf(stderr, "timer_bench: the %u ms slot delivered nothing\n", tick_period);
        return 1;
    }

    size_t n = std::min((size_t)delivered, tick_accepted.size());
    std::vector<double> intervals;
    LONGLONG prev = tick_started;
    for (size_t i = 0; i < n; i++) {
        intervals.push_back(to_ms(tick_accepted[i] - prev, freq));
        prev = tick_accepted[i];
    }
    double drift = to_ms(tick_accepted[n - 1] - tick_started, freq) -
                   (double)n * tick_period;
    std::sort(intervals.begin(), intervals.end());
    printf("tick intervals (ms): min %.3f  median %.3f  max %.3f  "
           "(%zu intervals; last delivery %+.3f ms from %zu x %u ms)\n",
           intervals.front(), intervals[intervals.size() / 2], intervals.back(),
           intervals.size(), drift, n, tick_period);

    if (!errors_ms.empty()) {
        std::vector<double> sorted = errors_ms;
        std::sort(sorted.begin(), sorted.end());
        printf("expiry error (ms, delivered minus %d ms): min %+.3f  median %+.3f  "
               "max %+.3f  (%zu runs)\n", BENCH_EXPIRY_MS, sorted.front(),
               sorted[sorted.size() / 2], sorted.back(), sorted.size());
        printf("expiry slot: %ld firings reached the guard for %zu deliveries\n",
               (long)guard_decisions[BENCH_EXPIRY_SLOT], sorted.size());
    }
    CloseHandle(expiry_done);
    return 0;
}
