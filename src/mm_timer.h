/*
 * Interval timer slots: up to four periodic callbacks on the multimedia
 * timer, each guarded against early and bunched firings.  The module writes
 * no trace; its callers report its failures.
 */
#ifndef WIPEGUARD_MM_TIMER_H
#define WIPEGUARD_MM_TIMER_H

#include <windows.h>
#include <mmsystem.h>

#define MM_TIMER_SLOTS 4

typedef void (*MmTimerCallback)(DWORD_PTR value);

typedef struct MmTimerSlot {
    /* 1 while the slot's timer runs.  Tested and cleared in one atomic step
     * so that a stop on the timer thread and one on the user-interface
     * thread cannot both give the timer back. */
    volatile LONG active;
    LONGLONG counts_per_sec;   /* performance-counter frequency at start */
    LONGLONG min_gap_counts;   /* exclusive: 95% of the period in counts */
    LONGLONG last_accepted;    /* counter at start, then at each delivery */
    UINT timer_id;             /* from timeSetEvent, for timeKillEvent */
    UINT resolution;           /* given to timeBeginPeriod at start */
    DWORD_PTR cb_arg;
    MmTimerCallback on_fire;
    /* Firings of this slot inside mm_timer_proc right now.  A stop waits
     * for them, so no callback begins after stop has returned and no firing
     * still reads the fields when a new start rewrites them. */
    volatile LONG in_flight;
} MmTimerSlot;

extern MmTimerSlot mm_timers[MM_TIMER_SLOTS];

int start_mm_timer(UINT index, UINT period, MmTimerCallback callback,
                   DWORD_PTR value);
void stop_mm_timer(UINT index);
void CALLBACK mm_timer_proc(UINT id, UINT msg, DWORD_PTR user,
                            DWORD_PTR reserved1, DWORD_PTR reserved2);

/* Pure computations of the guard, kept apart so they can be checked alone. */
LONGLONG mm_min_gap_counts(UINT period, LONGLONG counts_per_sec);
int mm_firing_due(LONGLONG now, LONGLONG last, LONGLONG gap);

/* The longest period, in milliseconds, that the multimedia timer accepts
 * (1,000,000 on Windows, 65535 under Wine); 0 if the timer cannot say. */
UINT mm_timer_max_period(void);

/*
 * The platform calls the module makes, gathered so that a test can put its
 * own in place of one of them (a failing timeSetEvent, say).  Defaults to
 * the real functions; nothing but tests changes it.
 */
typedef struct MmTimerApi {
    BOOL (WINAPI *query_frequency)(LARGE_INTEGER *);
    BOOL (WINAPI *query_counter)(LARGE_INTEGER *);
    MMRESULT (WINAPI *get_dev_caps)(LPTIMECAPS, UINT);
    MMRESULT (WINAPI *begin_period)(UINT);
    MMRESULT (WINAPI *end_period)(UINT);
    MMRESULT (WINAPI *set_event)(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);
    MMRESULT (WINAPI *kill_event)(UINT);
} MmTimerApi;

extern MmTimerApi mm_timer_api;
extern const MmTimerApi mm_timer_real_api;

#endif
