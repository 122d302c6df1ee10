/*
 * Timer races: one slot started and stopped many times on the real
 * multimedia timer while a second thread stops the same slot at the same
 * moment, and sometimes the slot's own firing stops it as the expiry does.
 *
 *   timer_race [--iterations N] [--seed S] [--seconds LIMIT]
 *
 * Every platform call of the slot goes through counting wrappers (the
 * mm_timer_api seam) that call the real functions, so each round can check
 * that its one successful start was matched by exactly one timeKillEvent of
 * that timer and one timeEndPeriod of that resolution, whichever thread won
 * the stop.  The callback checks a flag that the winning stopper sets once
 * its stop has returned: a delivery after it is a lost promise (the program
 * would close or repaint after it had been told to stop).  Some rounds also
 * hand the guard a late firing of the round before's killed timer, which
 * the guard must drop by its identifier alone.
 *
 * Prints figures, then "size: ..." and "lost: ..." lines for the stress
 * table; exits 1 when anything was lost, 2 on bad usage.
 */
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mm_timer.h"
#include "stress_random.h"

#define RACE_SLOT 1
#define RACE_PERIOD_MS 1
/* How long one round may take before it counts as hung. */
#define ROUND_DEADLINE_MS 5000

/* Kinds of round, chosen at random for each one. */
enum {
    ROUND_AT_ONCE,      /* both threads stop at once; the second thread may
                           stop while the start is still inside timeSetEvent */
    ROUND_RUNNING,      /* both stop once firings are being delivered, with a
                           callback slow enough to be in flight meanwhile */
    ROUND_SELF_STOP     /* the first delivery stops its own slot, as the
                           expiry does, while both threads stop it too */
};

static int iterations = 100000;
static unsigned seed;
static int seconds_limit = 240;

/* ---- the counting platform ---- */

/* Counts for the round now running; reset by the main thread before each
 * start, while no timer of the slot exists. */
static volatile LONG sets, kills, begins, ends;
static volatile LONG set_id, kill_id, begin_res, end_res;
static volatile LONG kill_thread;
/* After the real timeKillEvent has returned: a firing of this timer from
 * the platform later on is one that the guard alone has to drop. */
static volatile LONG killed_id;
static volatile LONG platform_late;   /* such firings seen */

static MMRESULT WINAPI counting_begin_period(UINT res)
{
    MMRESULT r = mm_timer_real_api.begin_period(res);
    if (r == TIMERR_NOERROR) {
        InterlockedIncrement(&begins);
        InterlockedExchange(&begin_res, (LONG)res);
    }
    return r;
}

static MMRESULT WINAPI counting_end_period(UINT res)
{
    InterlockedIncrement(&ends);
    InterlockedExchange(&end_res, (LONG)res);
    return mm_timer_real_api.end_period(res);
}

static void CALLBACK watching_timer_proc(UINT id, UINT msg, DWORD_PTR user,
                                         DWORD_PTR r1, DWORD_PTR r2)
{
    if ((LONG)id == killed_id)
        InterlockedIncrement(&platform_late);
    mm_timer_proc(id, msg, user, r1, r2);
}

static MMRESULT WINAPI counting_set_event(UINT delay, UINT resolution,
                                          LPTIMECALLBACK, DWORD_PTR user,
                                          UINT type)
{
    MMRESULT id = mm_timer_real_api.set_event(delay, resolution,
                                              watching_timer_proc, user, type);
    if (id) {
        InterlockedIncrement(&sets);
        InterlockedExchange(&set_id, (LONG)id);
    }
    return id;
}

static MMRESULT WINAPI counting_kill_event(UINT id)
{
    InterlockedIncrement(&kills);
    InterlockedExchange(&kill_id, (LONG)id);
    InterlockedExchange(&kill_thread, (LONG)GetCurrentThreadId());
    MMRESULT r = mm_timer_real_api.kill_event(id);
    InterlockedExchange(&killed_id, (LONG)id);
    return r;
}

/* ---- the slot's callback ---- */

static volatile LONG round_kind;
/* The round whose stop has returned in the thread that killed the timer. */
static volatile LONG stopped_round = -1;
static volatile LONG deliveries;          /* this round */
static volatile LONG total_deliveries;
static volatile LONG late_deliveries;
static volatile LONG self_stops;
/* Firings of an already killed timer that the second thread hands to the
 * guard itself (see other_stopper), and those of them that got through. */
static volatile LONG replays;
static volatile LONG stale_deliveries;
static thread_local int replaying;

static BOOL WINAPI replay_query_counter(LARGE_INTEGER *now)
{
    BOOL ok = mm_timer_real_api.query_counter(now);
    if (replaying) {
        LARGE_INTEGER f;
        mm_timer_real_api.query_frequency(&f);
        now->QuadPart += 10 * f.QuadPart;
    }
    return ok;
}

static void spin_us(LONGLONG us)
{
    LARGE_INTEGER f, t0, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    LONGLONG end = t0.QuadPart + us * f.QuadPart / 1000000;
    do
        QueryPerformanceCounter(&t);
    while (t.QuadPart < end);
}

/* Marks the round as stopped by this thread if this thread's stop was the
 * one that killed the timer: from now on the round must deliver nothing. */
static void mark_if_killer(LONG round)
{
    if (kill_thread == (LONG)GetCurrentThreadId())
        InterlockedExchange(&stopped_round, round);
}

static void on_fire(DWORD_PTR value)
{
    LONG round = (LONG)value;
    if (stopped_round == round)
        InterlockedIncrement(&late_deliveries);
    if (replaying)
        InterlockedIncrement(&stale_deliveries);
    InterlockedIncrement(&deliveries);
    InterlockedIncrement(&total_deliveries);
    if (round_kind == ROUND_SELF_STOP) {
        stop_mm_timer(RACE_SLOT);
        InterlockedIncrement(&self_stops);
        mark_if_killer(round);
    } else if (round_kind == ROUND_RUNNING) {
        /* Long enough for a stop on another thread to find it in flight. */
        spin_us(30);
    }
}

/* ---- the second stopper ---- */

static volatile LONG other_go = -1;     /* the round it is to stop */
static volatile LONG other_done = -1;   /* the round it has stopped */
static volatile LONG other_delay_us;
static volatile LONG quit_other;
/* The timer of the round before, killed by now. */
static volatile LONG replay_id;

/* Windows may still deliver a firing of a timer after timeKillEvent has
 * returned (Wine hardly ever does, so it is replayed here): hands the guard
 * such a firing of the previous round's timer while this round's timer
 * runs.  Its counter reading is put well past the guard's gap (see
 * replay_query_counter), so that only the check of the timer's identifier
 * can drop it. */
static void replay_stale_firing(void)
{
    MmTimerSlot *slot = &mm_timers[RACE_SLOT];
    InterlockedIncrement(&replays);
    replaying = 1;
    mm_timer_proc((UINT)replay_id, 0, (DWORD_PTR)slot, 0, 0);
    replaying = 0;
}

static DWORD WINAPI other_stopper(void *)
{
    LONG seen = -1;
    while (!quit_other) {
        LONG round = other_go;
        if (round == seen) {
            YieldProcessor();
            continue;
        }
        seen = round;
        if (other_delay_us)
            spin_us(other_delay_us);
        stop_mm_timer(RACE_SLOT);
        mark_if_killer(round);
        InterlockedExchange(&other_done, round);
    }
    return 0;
}

/* ---- rounds ---- */


static int faults;

static void fault(LONG round, const char *what, long expected, long actual)
{
    faults++;
    if (faults <= 20)
        printf("round %ld (kind %ld): %s: expected %ld, actual %ld\n",
               (long)round, (long)round_kind, what, expected, actual);
}

static int wait_until(volatile LONG *value, LONG wanted, DWORD timeout_ms)
{
    ULONGLONG end = GetTickCount64() + timeout_ms;
    while (*value != wanted) {
        if (GetTickCount64() > end)
            return 0;
        YieldProcessor();
    }
    return 1;
}

static int wait_for_delivery(DWORD timeout_ms)
{
    ULONGLONG end = GetTickCount64() + timeout_ms;
    while (deliveries == 0) {
        if (GetTickCount64() > end)
            return 0;
        Sleep(0);
    }
    return 1;
}

/* One start, stops from both threads (and the firing), then the checks.
 * 0 when the round hung, so the run ends. */
static int run_round(LONG round)
{
    sets = kills = begins = ends = 0;
    set_id = kill_id = begin_res = end_res = -1;
    kill_thread = 0;
    deliveries = 0;
    /* Rounds that wait for deliveries take a millisecond or two each; one
     * in four of them keeps the whole run short. */
    unsigned pick = next_random() % 8;
    InterlockedExchange(&round_kind, pick < 6 ? ROUND_AT_ONCE
                                              : pick == 6 ? ROUND_RUNNING
                                                          : ROUND_SELF_STOP);
    other_delay_us = round_kind == ROUND_AT_ONCE ? (LONG)(next_random() % 40) : 0;

    replay_id = killed_id;
    if (round_kind == ROUND_AT_ONCE)
        InterlockedExchange(&other_go, round);   /* may stop inside the start */
    if (!start_mm_timer(RACE_SLOT, RACE_PERIOD_MS, on_fire, (DWORD_PTR)round)) {
        fault(round, "start on a free slot", 1, 0);
        if (round_kind == ROUND_AT_ONCE)
            wait_until(&other_done, round, ROUND_DEADLINE_MS);
        return 1;
    }
    if (round_kind != ROUND_AT_ONCE) {
        if (!wait_for_delivery(ROUND_DEADLINE_MS))
            fault(round, "deliveries of a running 1 ms slot", 1, 0);
        if (round_kind == ROUND_RUNNING && replay_id)
            replay_stale_firing();
        InterlockedExchange(&other_go, round);
    }
    stop_mm_timer(RACE_SLOT);
    mark_if_killer(round);
    if (!wait_until(&other_done, round, ROUND_DEADLINE_MS)) {
        fault(round, "second stopper finished", 1, 0);
        return 0;
    }

    /* The slot is stopped by everybody now.  A firing still coming must
     * not be delivered: give the platform a moment now and then to show
     * one (every round would make the run long). */
    if (round % 256 == 0)
        Sleep(3);

    if (mm_timers[RACE_SLOT].active)
        fault(round, "slot active after every stop", 0, 1);
    if (sets != 1)
        fault(round, "timeSetEvent successes", 1, sets);
    if (kills != 1)
        fault(round, "timeKillEvent calls", 1, kills);
    else if (kill_id != set_id)
        fault(round, "timer killed", set_id, kill_id);
    if (begins != 1)
        fault(round, "timeBeginPeriod grants", 1, begins);
    if (ends != 1)
        fault(round, "timeEndPeriod calls", 1, ends);
    else if (end_res != begin_res)
        fault(round, "resolution given back", begin_res, end_res);
    return 1;
}

static int read_args(int argc, char **argv)
{
    seed = (unsigned)GetTickCount() | 1u;
    for (int i = 1; i < argc; i++) {
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (!value) {
            fprintf(stderr, "timer_race: %s needs a value\n", argv[i]);
            return 0;
        }
        if (!strcmp(argv[i], "--iterations") && atoi(value) > 0)
            iterations = atoi(value);
        else if (!strcmp(argv[i], "--seed"))
            seed = (unsigned)strtoul(value, NULL, 0) | 1u;
        else if (!strcmp(argv[i], "--seconds") && atoi(value) > 0)
            seconds_limit = atoi(value);
        else {
            fprintf(stderr, "timer_race: bad argument %s %s\n", argv[i], value);
            return 0;
        }
        i++;
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (!read_args(argc, argv))
        return 2;
    setvbuf(stdout, NULL, _IOLBF, 0);
    rng_state = seed;
    printf("timer race: seed %u, %d rounds on slot %d, %d ms period\n", seed,
           iterations, RACE_SLOT, RACE_PERIOD_MS);

    mm_timer_api.begin_period = counting_begin_period;
    mm_timer_api.end_period = counting_end_period;
    mm_timer_api.set_event = counting_set_event;
    mm_timer_api.kill_event = counting_kill_event;
    mm_timer_api.query_counter = replay_query_counter;

    HANDLE other = CreateThread(NULL, 0, other_stopper, NULL, 0, NULL);
    if (!other) {
        printf("timer_race: CreateThread failed %lu\n", GetLastError());
        return 1;
    }

    ULONGLONG t0 = GetTickCount64();
    ULONGLONG end = t0 + (ULONGLONG)seconds_limit * 1000;
    int done = 0;
    for (LONG round = 0; round < iterations; round++) {
        if (!run_round(round) || GetTickCount64() > end)
            break;
        done++;
    }
    /* Anything still coming from the platform comes now. */
    Sleep(50);
    double secs = (double)(GetTickCount64() - t0) / 1000.0;

    InterlockedExchange(&quit_other, 1);
    WaitForSingleObject(other, ROUND_DEADLINE_MS);
    CloseHandle(other);

    printf("rounds: %d of %d in %.1f s\n", done, iterations, secs);
    printf("deliveries: %ld, self-stops from the firing: %ld\n",
           (long)total_deliveries, (long)self_stops);
    printf("platform firings after their timeKillEvent returned: %ld "
           "(each dropped by the guard unless counted as late below)\n",
           (long)platform_late);
    printf("deliveries after the winning stop returned: %ld\n",
           (long)late_deliveries);
    printf("stale firings of killed timers replayed: %ld, delivered: %ld\n",
           (long)replays, (long)stale_deliveries);
    printf("round faults: %d\n", faults);

    int lost = faults + (int)late_deliveries + (int)stale_deliveries +
               (done < iterations ? 1 : 0);
    printf("size: %d start/stop rounds, 2 stopping threads + self-stops\n",
           iterations);
    if (!lost) {
        printf("lost: nothing\n");
        return 0;
    }
    printf("lost: %d round fault(s), %ld late deliveries, %ld stale "
           "deliveries%s\n", faults, (long)late_deliveries,
           (long)stale_deliveries,
           done < iterations ? ", run did not finish" : "");
    return 1;
}
