// The interval timer slots: the minimum gap, the firing guard, start and stop
// against a fake platform (so every platform call is seen), and the real
// multimedia timer for delivery, silence after stop and racing stops.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "mm_timer.h"
#include "unit_support.h"

namespace {

// The one assertion helper: says what was checked, the expected and the
// actual value.  Returns whether they matched so a caller can stop early.
bool expect_same(const char *file, int line, const std::string &what,
                 long long expected, long long actual)
{
    if (expected == actual)
        return true;
    ADD_FAILURE_AT(file, line) << what << ": expected " << expected
                               << ", actual " << actual;
    return false;
}

bool expect_same(const char *file, int line, const std::string &what,
                 const std::string &expected, const std::string &actual)
{
    if (expected == actual)
        return true;
    ADD_FAILURE_AT(file, line) << what << ":\n  expected \"" << expected
                               << "\"\n  actual   \"" << actual << "\"";
    return false;
}

#define EXPECT_SAME(what, expected, actual) \
    expect_same(__FILE__, __LINE__, (what), (expected), (actual))

// A wait with a deadline: polls until the condition holds or the time is up.
template <typename Cond>
bool wait_for(Cond cond, DWORD timeout_ms)
{
    ULONGLONG end = GetTickCount64() + timeout_ms;
    while (!cond()) {
        if (GetTickCount64() > end)
            return false;
        Sleep(1);
    }
    return true;
}

void clear_slots()
{
    ZeroMemory((void *)mm_timers, sizeof mm_timers);
}

DWORD_PTR slot_user(UINT index) { return (DWORD_PTR)&mm_timers[index]; }

/* ------------------------------------------------------------------------
 * The fake platform: every call is written to a log, with its argument
 * where it matters, and the requests it grants are counted so that a test
 * can see what is still outstanding.
 * --------------------------------------------------------------------- */

std::string calls;
BOOL fake_has_counter;
LONGLONG fake_freq;
LONGLONG fake_now;
MMRESULT fake_caps_result;
UINT fake_period_min;
MMRESULT fake_begin_result;
UINT fake_next_id;              // what set_event returns; 0 is a failure
int fake_periods_outstanding;   // granted begin_period minus end_period
int fake_timers_live;           // created timers minus killed ones

struct SetEventArgs {
    UINT delay, resolution, type;
    LPTIMECALLBACK proc;
    DWORD_PTR user;
} fake_set;

void note(const char *name) { calls += name; calls += ' '; }
void note(const char *name, UINT arg)
{
    calls += name;
    calls += '(' + std::to_string(arg) + ") ";
}

BOOL WINAPI fake_query_frequency(LARGE_INTEGER *f)
{
    note("freq");
    f->QuadPart = fake_has_counter ? fake_freq : 0;
    return fake_has_counter;
}

BOOL WINAPI fake_query_counter(LARGE_INTEGER *c)
{
    note("counter");
    c->QuadPart = fake_now;
    return TRUE;
}

MMRESULT WINAPI fake_get_dev_caps(LPTIMECAPS caps, UINT size)
{
    note("caps");
    if (size != sizeof(TIMECAPS))
        return TIMERR_STRUCT;
    caps->wPeriodMin = fake_period_min;
    caps->wPeriodMax = 65535;
    return fake_caps_result;
}

MMRESULT WINAPI fake_begin_period(UINT p)
{
    note("begin", p);
    if (fake_begin_result == TIMERR_NOERROR)
        fake_periods_outstanding++;
    return fake_begin_result;
}

MMRESULT WINAPI fake_end_period(UINT p)
{
    note("end", p);
    fake_periods_outstanding--;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI fake_set_event(UINT delay, UINT resolution, LPTIMECALLBACK proc,
                               DWORD_PTR user, UINT type)
{
    note("set", delay);
    fake_set = {delay, resolution, type, proc, user};
    if (fake_next_id != 0)
        fake_timers_live++;
    return fake_next_id;
}

MMRESULT WINAPI fake_kill_event(UINT id)
{
    note("kill", id);
    fake_timers_live--;
    return TIMERR_NOERROR;
}

const MmTimerApi fake_api = {
    fake_query_frequency, fake_query_counter, fake_get_dev_caps,
    fake_begin_period, fake_end_period, fake_set_event, fake_kill_event,
};

// What the slot's callback saw.
int delivered;
DWORD_PTR delivered_arg;
LONGLONG last_seen_in_callback;
UINT watched_index;

void record_delivery(DWORD_PTR value)
{
    delivered++;
    delivered_arg = value;
    last_seen_in_callback = mm_timers[watched_index].last_accepted;
}

void other_callback(DWORD_PTR) {}

// Everything back to a platform whose every call succeeds, all slots free.
void reset_fake_platform()
{
    clear_slots();
    calls.clear();
    fake_has_counter = TRUE;
    fake_freq = 10000000;
    fake_now = 1000000;
    fake_caps_result = TIMERR_NOERROR;
    fake_period_min = 3;    // not 1, so a wrong value given back shows
    fake_begin_result = TIMERR_NOERROR;
    fake_next_id = 7;
    fake_periods_outstanding = 0;
    fake_timers_live = 0;
    fake_set = {};
    delivered = 0;
    delivered_arg = 0;
    last_seen_in_callback = 0;
    watched_index = 0;
}

class MmTimerFake : public ::testing::Test {
protected:
    void SetUp() override { reset_fake_platform(); }
    void TearDown() override
    {
        for (UINT i = 0; i < MM_TIMER_SLOTS; i++)
            stop_mm_timer(i);
    }

    ScopedSwap<MmTimerApi> api{mm_timer_api, fake_api};

    static void fire(UINT id, UINT index)
    {
        mm_timer_proc(id, 0, slot_user(index), 0, 0);
    }
};

/* ------------------------------------------------------------------------
 * The minimum gap
 * --------------------------------------------------------------------- */

// 95% of the period in counter counts, the product with 95 formed in 32 bits.
TEST(MmMinGap, Table)
{
    struct { UINT period; LONGLONG freq; LONGLONG gap; } cases[] = {
        {1000, 10000000, 9500000},
        {1000, 3579545, 3400567},        // 3,400,567.75 truncated
        {20000, 10000000, 190000000},
        {1, 3579545, 3400},              // 3,400.56775 truncated
        {65535, 3579545, 222856207},     // Wine's longest delay
        // The last period whose product with 95 fits in 32 bits.
        {22605091, 10000000, 214748364500LL},
        // One more wraps: 22,605,092 * 95 - 2^32 = -2,147,483,556, so the
        // gap turns negative and every firing would pass the guard.
        {22605092, 10000000, -214748355600LL},
        // Negative quotient truncated toward zero (floor would give ...255).
        {22605092, 3579545, -76870140254LL},
    };
    for (const auto &c : cases) {
        std::ostringstream what;
        what << "gap for P=" << c.period << " F=" << c.freq;
        EXPECT_SAME(what.str(), c.gap, mm_min_gap_counts(c.period, c.freq));
    }
}

/* ------------------------------------------------------------------------
 * The firing guard, driven through mm_timer_proc with our own counter
 * --------------------------------------------------------------------- */

// The guard delivers only past the gap, measured from the last delivery.
TEST_F(MmTimerFake, GuardGap)
{
    const LONGLONG start = 1000000;
    const LONGLONG gap = 9500000;   // 1000 ms at 10 MHz
    watched_index = 2;
    fake_now = start;
    ASSERT_TRUE(start_mm_timer(2, 1000, record_delivery, 0x5A5A));
    EXPECT_SAME("min_gap_counts", gap, mm_timers[2].min_gap_counts);
    EXPECT_SAME("last_accepted at start", start, mm_timers[2].last_accepted);

    struct { const char *what; LONGLONG now; int delivered; LONGLONG last; } steps[] = {
        {"elapsed exactly G is early", start + gap, 0, start},
        {"elapsed G+1 is delivered", start + gap + 1, 1, start + gap + 1},
        {"an early firing is dropped", start + gap + 1 + gap / 2, 1, start + gap + 1},
        // Measured from the delivered firing, not the dropped one: from the
        // dropped one only gap/2 + 1 would have passed.
        {"next firing measured from the last delivery", start + 2 * (gap + 1), 2,
         start + 2 * (gap + 1)},
        {"a counter that went backwards is early", start, 2, start + 2 * (gap + 1)},
    };
    for (const auto &s : steps) {
        fake_now = s.now;
        fire(7, 2);
        EXPECT_SAME(std::string(s.what) + ": deliveries", s.delivered, delivered);
        EXPECT_SAME(std::string(s.what) + ": last_accepted", s.last,
                    mm_timers[2].last_accepted);
    }
    EXPECT_SAME("callback value", 0x5A5A, (long long)delivered_arg);
    EXPECT_SAME("last_accepted is stored before the callback runs",
                start + 2 * (gap + 1), last_seen_in_callback);
}

// The guard ignores a stopped slot and a late firing of a killed timer.
TEST_F(MmTimerFake, GuardStoppedAndKilled)
{
    ASSERT_TRUE(start_mm_timer(1, 1000, record_delivery, 0));
    stop_mm_timer(1);
    fake_now += 100 * mm_timers[1].min_gap_counts;
    fire(7, 1);
    EXPECT_SAME("firing after stop", 0, delivered);

    fake_next_id = 8;
    ASSERT_TRUE(start_mm_timer(1, 1000, record_delivery, 0));
    fake_now += 100 * mm_timers[1].min_gap_counts;
    fire(7, 1);
    EXPECT_SAME("late firing of the killed timer 7", 0, delivered);
    fire(8, 1);
    EXPECT_SAME("firing of the new timer 8", 1, delivered);
}

/* ------------------------------------------------------------------------
 * Start and stop against the fake platform
 * --------------------------------------------------------------------- */

// An index outside the table is refused without any platform call.
TEST_F(MmTimerFake, IndexOutOfRange)
{
    const UINT bad[] = {4, 0xFFFFFFFFu};
    for (UINT index : bad) {
        std::string what = "index " + std::to_string(index);
        EXPECT_SAME(what + ": start", 0, start_mm_timer(index, 1000, record_delivery, 0));
        stop_mm_timer(index);
        EXPECT_SAME(what + ": platform calls", "", calls);
    }
}

// Stopping a slot that never started makes no platform call.
TEST_F(MmTimerFake, StopNeverStarted)
{
    for (UINT index = 0; index < MM_TIMER_SLOTS; index++)
        stop_mm_timer(index);
    EXPECT_SAME("platform calls", "", calls);
}

// A running slot refuses a second start and keeps its timer.
TEST_F(MmTimerFake, SecondStart)
{
    watched_index = 2;
    ASSERT_TRUE(start_mm_timer(2, 1000, record_delivery, 11));
    const MmTimerSlot before = mm_timers[2];
    calls.clear();

    EXPECT_SAME("second start", 0, start_mm_timer(2, 50, other_callback, 22));
    EXPECT_SAME("platform calls of the refused start", "", calls);
    EXPECT_SAME("active", 1, mm_timers[2].active);
    EXPECT_SAME("timer_id", before.timer_id, mm_timers[2].timer_id);
    EXPECT_SAME("min_gap_counts", before.min_gap_counts, mm_timers[2].min_gap_counts);
    EXPECT_SAME("last_accepted", before.last_accepted, mm_timers[2].last_accepted);
    EXPECT_SAME("cb_arg", 11, (long long)mm_timers[2].cb_arg);

    // The original timer still delivers to the original callback.
    fake_now += before.min_gap_counts + 1;
    fire(before.timer_id, 2);
    EXPECT_SAME("deliveries", 1, delivered);
    EXPECT_SAME("callback value", 11, (long long)delivered_arg);
}

// A stop and a start at once give a running slot with nothing left over.
TEST_F(MmTimerFake, StopThenStart)
{
    ASSERT_TRUE(start_mm_timer(3, 1000, record_delivery, 0));
    EXPECT_SAME("first start", "freq caps begin(3) counter set(1000) ", calls);
    EXPECT_SAME("set_event resolution", 0, fake_set.resolution);
    EXPECT_SAME("set_event type", TIME_PERIODIC, fake_set.type);
    EXPECT_SAME("set_event user is the slot", (long long)slot_user(3),
                (long long)fake_set.user);
    EXPECT_TRUE(fake_set.proc == mm_timer_proc);

    calls.clear();
    fake_next_id = 8;
    stop_mm_timer(3);
    EXPECT_SAME("start right after stop", 1, start_mm_timer(3, 1000, record_delivery, 0));
    EXPECT_SAME("stop then start",
                "kill(7) end(3) freq caps begin(3) counter set(1000) ", calls);
    EXPECT_SAME("active", 1, mm_timers[3].active);
    EXPECT_SAME("timer_id", 8, mm_timers[3].timer_id);
    EXPECT_SAME("live timers", 1, fake_timers_live);
    EXPECT_SAME("resolution requests outstanding", 1, fake_periods_outstanding);

    calls.clear();
    stop_mm_timer(3);
    stop_mm_timer(3);   // a second stop finds the slot free
    EXPECT_SAME("stop, stop", "kill(8) end(3) ", calls);
    EXPECT_SAME("live timers after stop", 0, fake_timers_live);
    EXPECT_SAME("resolution requests after stop", 0, fake_periods_outstanding);
}

// Every failed step returns 0 and leaves nothing outstanding.
TEST_F(MmTimerFake, FailedSteps)
{
    struct {
        const char *what;
        BOOL has_counter;
        MMRESULT caps_result, begin_result;
        UINT next_id;
        const char *calls;
    } cases[] = {
        {"no performance counter", FALSE, TIMERR_NOERROR, TIMERR_NOERROR, 7,
         "freq "},
        {"timeGetDevCaps TIMERR_STRUCT", TRUE, TIMERR_STRUCT, TIMERR_NOERROR, 7,
         "freq caps "},
        {"timeBeginPeriod TIMERR_NOCANDO", TRUE, TIMERR_NOERROR, TIMERR_NOCANDO, 7,
         "freq caps begin(3) "},
        // Exactly one timeEndPeriod, with the value timeBeginPeriod got.
        {"timeSetEvent fails", TRUE, TIMERR_NOERROR, TIMERR_NOERROR, 0,
         "freq caps begin(3) counter set(1000) end(3) "},
    };
    for (const auto &c : cases) {
        reset_fake_platform();
        fake_has_counter = c.has_counter;
        fake_caps_result = c.caps_result;
        fake_begin_result = c.begin_result;
        fake_next_id = c.next_id;
        std::string what = c.what;

        EXPECT_SAME(what + ": start", 0, start_mm_timer(1, 1000, record_delivery, 0));
        EXPECT_SAME(what + ": platform calls", c.calls, calls);
        EXPECT_SAME(what + ": active", 0, mm_timers[1].active);
        EXPECT_SAME(what + ": resolution requests outstanding", 0,
                    fake_periods_outstanding);
        EXPECT_SAME(what + ": live timers", 0, fake_timers_live);

        // The slot is free: a stop does nothing and a good start works.
        calls.clear();
        stop_mm_timer(1);
        EXPECT_SAME(what + ": stop after the failure", "", calls);
        reset_fake_platform();
        EXPECT_SAME(what + ": start once the platform works", 1,
                    start_mm_timer(1, 1000, record_delivery, 0));
        stop_mm_timer(1);
    }
}

/* ------------------------------------------------------------------------
 * The real multimedia timer, its calls counted by wrappers around the real
 * functions
 * --------------------------------------------------------------------- */

volatile LONG real_begins, real_ends, real_sets, real_kills;

MMRESULT WINAPI counting_begin_period(UINT p)
{
    MMRESULT r = mm_timer_real_api.begin_period(p);
    if (r == TIMERR_NOERROR)
        InterlockedIncrement(&real_begins);
    return r;
}

MMRESULT WINAPI counting_end_period(UINT p)
{
    InterlockedIncrement(&real_ends);
    return mm_timer_real_api.end_period(p);
}

MMRESULT WINAPI counting_set_event(UINT delay, UINT resolution, LPTIMECALLBACK proc,
                                   DWORD_PTR user, UINT type)
{
    MMRESULT id = mm_timer_real_api.set_event(delay, resolution, proc, user, type);
    if (id != 0)
        InterlockedIncrement(&real_sets);
    return id;
}

MMRESULT WINAPI counting_kill_event(UINT id)
{
    InterlockedIncrement(&real_kills);
    return mm_timer_real_api.kill_event(id);
}

// The real entries, with the four that take and give back timers counted.
MmTimerApi counting_api()
{
    MmTimerApi api = mm_timer_real_api;
    api.begin_period = counting_begin_period;
    api.end_period = counting_end_period;
    api.set_event = counting_set_event;
    api.kill_event = counting_kill_event;
    return api;
}

class MmTimerReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_slots();
        real_begins = real_ends = real_sets = real_kills = 0;
    }
    void TearDown() override
    {
        // Only running slots: a stop that hangs on a firing that never ends
        // must not hold up the failure report of the test that saw it.
        for (UINT i = 0; i < MM_TIMER_SLOTS; i++)
            if (mm_timers[i].active)
                stop_mm_timer(i);
    }

    ScopedSwap<MmTimerApi> api{mm_timer_api, counting_api()};

    // Every successful start matched by one kill and one end of period.
    static void expect_balanced(const std::string &what, long long starts)
    {
        EXPECT_SAME(what + ": timers created", starts, real_sets);
        EXPECT_SAME(what + ": timeKillEvent calls", starts, real_kills);
        EXPECT_SAME(what + ": timeBeginPeriod granted", starts, real_begins);
        EXPECT_SAME(what + ": timeEndPeriod calls", starts, real_ends);
    }
};

const int max_recorded = 64;
LONGLONG accepted_at[max_recorded];
volatile LONG fired;
volatile LONG wrong_arg;

void record_accepted(DWORD_PTR value)
{
    if (value != 0x1234)
        InterlockedIncrement(&wrong_arg);
    LONG n = fired;
    if (n < max_recorded)
        accepted_at[n] = mm_timers[0].last_accepted;   // the guard's own reading
    InterlockedIncrement(&fired);
}

double counts_to_ms(LONGLONG counts, LONGLONG freq)
{
    return counts * 1000.0 / (double)freq;
}

// A 100 ms slot delivers, and falls silent once stopped.
TEST_F(MmTimerReal, Delivery)
{
    fired = wrong_arg = 0;
    ASSERT_TRUE(start_mm_timer(0, 100, record_accepted, 0x1234));
    const LONGLONG started = mm_timers[0].last_accepted;
    const LONGLONG freq = mm_timers[0].counts_per_sec;
    const LONGLONG gap = mm_timers[0].min_gap_counts;

    // Ten firings take about one second; five is generous.
    bool done = wait_for([] { return fired >= 10; }, 5000);
    stop_mm_timer(0);
    const LONG at_stop = fired;
    ASSERT_TRUE(done) << "only " << at_stop << " firings within 5 s";

    Sleep(600);   // six periods of silence
    EXPECT_SAME("firings after stop returned", at_stop, fired);
    EXPECT_SAME("calls with a wrong callback value", 0, wrong_arg);
    expect_balanced("one start", 1);

    // Each delivered interval is past the guard's gap; the jitter is only
    // shown, since it depends on the host.
    std::vector<double> ms;
    LONGLONG prev = started;
    for (LONG i = 0; i < at_stop && i < max_recorded; i++) {
        EXPECT_TRUE(accepted_at[i] - prev > gap) << "interval " << i << " is "
            << counts_to_ms(accepted_at[i] - prev, freq) << " ms";
        ms.push_back(counts_to_ms(accepted_at[i] - prev, freq));
        prev = accepted_at[i];
    }
    std::sort(ms.begin(), ms.end());
    printf("100 ms slot: %d firings, interval min %.3f median %.3f max %.3f ms\n",
           (int)ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
}

volatile LONG inside_callback;
volatile LONG completed;

void slow_callback(DWORD_PTR)
{
    InterlockedExchange(&inside_callback, 1);
    Sleep(150);
    InterlockedIncrement(&completed);
    InterlockedExchange(&inside_callback, 0);
}

// A stop waits for a firing that is still running.
TEST_F(MmTimerReal, StopWaitsForFiring)
{
    inside_callback = completed = 0;
    ASSERT_TRUE(start_mm_timer(1, 50, slow_callback, 0));
    ASSERT_TRUE(wait_for([] { return inside_callback != 0; }, 3000))
        << "no firing within 3 s";
    stop_mm_timer(1);
    EXPECT_SAME("callback still running after stop returned", 0, inside_callback);
    const LONG at_stop = completed;
    Sleep(400);
    EXPECT_SAME("callbacks completed after stop returned", at_stop, completed);
    expect_balanced("one start", 1);
}

// Periods the timer cannot run are refused, and the resolution is given back.
TEST_F(MmTimerReal, PeriodsRefused)
{
    const UINT max_period = mm_timer_max_period();
    ASSERT_NE(0u, max_period);
    printf("multimedia timer accepts delays up to %u ms\n", max_period);

    const UINT periods[] = {0, max_period + 1};
    for (UINT period : periods) {
        std::string what = "period " + std::to_string(period);
        EXPECT_SAME(what + ": start", 0, start_mm_timer(2, period, record_delivery, 0));
        EXPECT_SAME(what + ": active", 0, mm_timers[2].active);
        EXPECT_SAME(what + ": timeEndPeriod calls match the granted requests",
                    real_begins, real_ends);
    }
    EXPECT_SAME("timers created", 0, real_sets);
    EXPECT_SAME("start of the longest accepted period", 1,
                start_mm_timer(2, max_period, record_delivery, 0));
    stop_mm_timer(2);
    EXPECT_SAME("timeBeginPeriod against timeEndPeriod", real_begins, real_ends);
}

/* A callback that stops its own slot from inside its firing, as the expiry
 * does. */
volatile LONG self_stop_entered;
volatile LONG self_stop_returned;

void stop_own_slot(DWORD_PTR index)
{
    InterlockedIncrement(&self_stop_entered);
    stop_mm_timer((UINT)index);
    InterlockedIncrement(&self_stop_returned);
}

// A callback that stops its own slot returns, and the slot starts again.
TEST_F(MmTimerReal, SelfStop)
{
    self_stop_entered = self_stop_returned = 0;
    for (int round = 1; round <= 2; round++) {
        std::string what = "round " + std::to_string(round);
        ASSERT_TRUE(start_mm_timer(1, 50, stop_own_slot, 1)) << what;
        ASSERT_TRUE(wait_for([round] { return self_stop_returned >= round; }, 3000))
            << what << ": the stop inside the firing did not return within 3 s";
        EXPECT_SAME(what + ": active", 0, mm_timers[1].active);
        Sleep(300);   // six periods: the stopped timer stays silent
        EXPECT_SAME(what + ": firings", round, self_stop_entered);
        expect_balanced(what, round);
    }
}

/* Racing stops.  The racer thread stops the slot at the same moment as the
 * test's thread, round after round; the spin waits are bounded so that a
 * lost thread fails the test instead of hanging it. */
volatile LONG race_round;      // the round the racer is to stop
volatile LONG racer_done;      // the last round the racer finished
volatile LONG race_firings;
const DWORD race_deadline_ms = 10000;

void count_race_firing(DWORD_PTR) { InterlockedIncrement(&race_firings); }

bool spin_until(volatile LONG *value, LONG target)
{
    ULONGLONG end = GetTickCount64() + race_deadline_ms;
    while (*value < target) {
        if (GetTickCount64() > end)
            return false;
        YieldProcessor();
    }
    return true;
}

DWORD WINAPI racer(LPVOID rounds)
{
    for (LONG r = 1; r <= (LONG)(INT_PTR)rounds; r++) {
        if (!spin_until(&race_round, r))
            return 1;
        stop_mm_timer(0);
        InterlockedExchange(&racer_done, r);
    }
    return 0;
}

// Two stops racing give each timer back exactly once.
TEST_F(MmTimerReal, StopRace)
{
    const LONG rounds = 2000;
    race_round = racer_done = race_firings = 0;
    HANDLE thread = CreateThread(NULL, 0, racer, (LPVOID)(INT_PTR)rounds, 0, NULL);
    ASSERT_TRUE(thread != NULL);

    LONG starts = 0;
    for (LONG r = 1; r <= rounds; r++) {
        // A 1 ms period, so that firings are in flight during the stops too.
        if (!start_mm_timer(0, 1, count_race_firing, 0)) {
            ADD_FAILURE() << "start failed in round " << r;
            break;
        }
        starts++;
        if (r % 4 == 0)
            Sleep(1);   // let some rounds see a firing before the stops
        InterlockedExchange(&race_round, r);
        stop_mm_timer(0);
        if (!spin_until(&racer_done, r)) {
            ADD_FAILURE() << "racer did not finish round " << r;
            break;
        }
    }
    InterlockedExchange(&race_round, rounds);   // release a racer left waiting
    EXPECT_SAME("racer finished", WAIT_OBJECT_0,
                WaitForSingleObject(thread, race_deadline_ms));
    CloseHandle(thread);

    const LONG firings = race_firings;
    Sleep(100);
    EXPECT_SAME("firings after the last stop", firings, race_firings);
    EXPECT_SAME("active", 0, mm_timers[0].active);
    expect_balanced(std::to_string(starts) + " racing rounds", starts);
    printf("%ld rounds, %ld firings delivered during them\n", starts, firings);
}

/* The expiry stopping its own slot while the user-interface thread stops
 * the same slot (a command arriving at that moment). */
volatile LONG expiry_entered;
volatile LONG ui_stopping;
volatile LONG expiry_returned;

void expiry_like(DWORD_PTR)
{
    InterlockedIncrement(&expiry_entered);
    // Hold the firing open briefly until the other thread is stopping too.
    ULONGLONG end = GetTickCount64() + 20;
    while (!ui_stopping && GetTickCount64() < end)
        YieldProcessor();
    stop_mm_timer(3);
    InterlockedIncrement(&expiry_returned);
}

// A callback's own stop racing an outside stop gives each timer back exactly
// once.
TEST_F(MmTimerReal, SelfStopRace)
{
    const LONG rounds = 200;
    expiry_entered = expiry_returned = 0;
    LONG starts = 0;
    for (LONG r = 1; r <= rounds; r++) {
        ui_stopping = 0;
        if (!start_mm_timer(3, 1, expiry_like, 0)) {
            ADD_FAILURE() << "start failed in round " << r;
            break;
        }
        starts++;
        if (!wait_for([r] { return expiry_entered >= r; }, 3000)) {
            ADD_FAILURE() << "no firing in round " << r;
            break;
        }
        InterlockedExchange(&ui_stopping, 1);
        stop_mm_timer(3);
        // Once the outside stop has returned, the firing has finished.
        if (!EXPECT_SAME("round " + std::to_string(r) + ": firings finished",
                         expiry_entered, expiry_returned))
            break;
    }
    Sleep(50);
    EXPECT_SAME("firings after the last stop", starts, expiry_entered);
    expect_balanced(std::to_string(starts) + " rounds", starts);
}

}  // namespace
