#include "mm_timer.h"

#include "window_api.h"

MmTimerSlot mm_timers[MM_TIMER_SLOTS];

/*
 * winmm is loaded by the first timer call rather than with the process:
 * under Wine each DLL loaded before WinMain delays the covering windows by
 * some 15 ms, and the timers are needed only once the windows are up.  All
 * five entries are resolved together by that first call, which is made on
 * the user-interface thread (reading the setting, or starting a timer)
 * before any timer exists; later callers, the timer thread's included, only
 * read them.
 */
static MmTimerApi winmm;  /* only the five winmm entries are used */
static int winmm_loaded;

static void load_winmm(void)
{
    if (winmm_loaded)
        return;
    get_system_entry(winmm.get_dev_caps, "winmm.dll", "timeGetDevCaps");
    get_system_entry(winmm.begin_period, "winmm.dll", "timeBeginPeriod");
    get_system_entry(winmm.end_period, "winmm.dll", "timeEndPeriod");
    get_system_entry(winmm.set_event, "winmm.dll", "timeSetEvent");
    get_system_entry(winmm.kill_event, "winmm.dll", "timeKillEvent");
    winmm_loaded = 1;
}

/* Without winmm every call fails the way its caller already handles. */
static MMRESULT WINAPI winmm_get_dev_caps(LPTIMECAPS caps, UINT size)
{
    load_winmm();
    return winmm.get_dev_caps ? winmm.get_dev_caps(caps, size) : TIMERR_STRUCT;
}

static MMRESULT WINAPI winmm_begin_period(UINT period)
{
    load_winmm();
    return winmm.begin_period ? winmm.begin_period(period) : TIMERR_NOCANDO;
}

static MMRESULT WINAPI winmm_end_period(UINT period)
{
    load_winmm();
    return winmm.end_period ? winmm.end_period(period) : TIMERR_NOCANDO;
}

static MMRESULT WINAPI winmm_set_event(UINT delay, UINT resolution,
                                       LPTIMECALLBACK proc, DWORD_PTR user,
                                       UINT type)
{
    load_winmm();
    return winmm.set_event ? winmm.set_event(delay, resolution, proc, user, type) : 0;
}

static MMRESULT WINAPI winmm_kill_event(UINT id)
{
    load_winmm();
    return winmm.kill_event ? winmm.kill_event(id) : MMSYSERR_INVALPARAM;
}

const MmTimerApi mm_timer_real_api = {
    QueryPerformanceFrequency, QueryPerformanceCounter, winmm_get_dev_caps,
    winmm_begin_period, winmm_end_period, winmm_set_event, winmm_kill_event,
};
MmTimerApi mm_timer_api = mm_timer_real_api;

/* The slot whose firing this thread is running, so that a callback that
 * stops its own slot does not wait for itself. */
static thread_local const MmTimerSlot *firing_slot;

LONGLONG mm_min_gap_counts(UINT period, LONGLONG counts_per_sec)
{
    /* 95% of the period in counter counts: period ms * F / 1000 * 95 / 100.
     * The product with 95 is formed in 32 bits (it fits for every period up
     * to 22,605,091 ms, far beyond what the timer accepts), the rest in 64. */
    INT32 p95 = (INT32)(period * 95u);
    LONGLONG q = (LONGLONG)p95 * counts_per_sec;
    return q / 100000;
}

int mm_firing_due(LONGLONG now, LONGLONG last, LONGLONG gap)
{
    /* The gap is 95% of the period rounded down, so a firing that comes
     * exactly at it has come at most that soon: still early, and dropped. */
    return now - last > gap;
}

UINT mm_timer_max_period(void)
{
    TIMECAPS caps;
    if (mm_timer_api.get_dev_caps(&caps, sizeof caps) != TIMERR_NOERROR)
        return 0;
    return caps.wPeriodMax;
}

int start_mm_timer(UINT index, UINT period, MmTimerCallback callback,
                   DWORD_PTR value)
{
    if (index >= MM_TIMER_SLOTS)
        return 0;
    MmTimerSlot *slot = &mm_timers[index];
    if (slot->active)
        return 0;

    LARGE_INTEGER freq;
    if (!mm_timer_api.query_frequency(&freq))
        return 0;
    slot->counts_per_sec = freq.QuadPart;
    slot->min_gap_counts = mm_min_gap_counts(period, slot->counts_per_sec);

    /* Zeroed, so that a query failing in some other way than TIMERR_STRUCT
     * asks for resolution 0, which timeBeginPeriod refuses cleanly. */
    TIMECAPS caps = {};
    if (mm_timer_api.get_dev_caps(&caps, sizeof caps) == TIMERR_STRUCT)
        return 0;
    if (mm_timer_api.begin_period(caps.wPeriodMin) == TIMERR_NOCANDO)
        return 0;
    slot->resolution = caps.wPeriodMin;
    slot->on_fire = callback;
    slot->cb_arg = value;

    LARGE_INTEGER now;
    mm_timer_api.query_counter(&now);
    slot->last_accepted = now.QuadPart;

    /* Until timer_id holds the new identifier and active is set, a firing
     * of the new timer is dropped by the guard's fence; that can only
     * happen if a whole period passes inside this call. */
    slot->timer_id = 0;
    UINT id = mm_timer_api.set_event(period, 0, mm_timer_proc,
                                     (DWORD_PTR)slot, TIME_PERIODIC);
    if (id == 0) {
        mm_timer_api.end_period(caps.wPeriodMin);
        return 0;
    }
    slot->timer_id = id;
    InterlockedExchange(&slot->active, 1);
    return 1;
}

void stop_mm_timer(UINT index)
{
    if (index >= MM_TIMER_SLOTS)
        return;
    MmTimerSlot *slot = &mm_timers[index];
    if (InterlockedExchange(&slot->active, 0)) {
        mm_timer_api.kill_event(slot->timer_id);
        mm_timer_api.end_period(slot->resolution);
    }

    /* The platform may still be inside a firing of the slot, even when a
     * concurrent stop won the exchange.  Wait it out (a callback only posts
     * messages, so it ends at once), except the firing that is making this
     * very call: the expiry stops its own slot. */
    LONG self = (firing_slot == slot) ? 1 : 0;
    while (slot->in_flight > self)
        Sleep(0);
}

void CALLBACK mm_timer_proc(UINT id, UINT, DWORD_PTR user, DWORD_PTR,
                            DWORD_PTR)
{
    MmTimerSlot *slot = (MmTimerSlot *)user;

    /* Announce the firing before looking at the slot: a stop clears active
     * before it counts the firings in flight, so either this firing sees the
     * slot stopped or the stop sees this firing and waits for it.  The timer
     * identifier fences off a late firing of a killed timer once the slot
     * has been started again. */
    InterlockedIncrement(&slot->in_flight);
    if (slot->active && slot->timer_id == id) {
        LARGE_INTEGER now;
        mm_timer_api.query_counter(&now);
        if (mm_firing_due(now.QuadPart, slot->last_accepted,
                          slot->min_gap_counts)) {
            slot->last_accepted = now.QuadPart;
            const MmTimerSlot *outer = firing_slot;
            firing_slot = slot;
            slot->on_fire(slot->cb_arg);
            firing_slot = outer;
        }
    }
    InterlockedDecrement(&slot->in_flight);
}
