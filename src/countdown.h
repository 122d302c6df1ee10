/*
 * The countdown and the expiry: the seconds shown, the tick that moves them
 * and the expiry that ends the run, both on the timer thread, where they only
 * post to the windows and touch none; and the delay of the backstop that the
 * main window's own timer keeps for them.
 */
#ifndef WIPEGUARD_COUNTDOWN_H
#define WIPEGUARD_COUNTDOWN_H

#include <windows.h>

/* Seconds shown in the count box.  The tick on the timer thread decrements
 * it while the painter reads it, so it is only ever read and written whole,
 * through the Interlocked functions. */
extern volatile LONG secs_left;

/* Interval timer slots used by cleaning mode. */
#define TIMEOUT_TIMER 1
#define TICK_TIMER 2

/* The same two numbers name the main window's own timers (SetTimer), which
 * stand in for a slot that does not run: the expiry's backstop and the
 * tick's stand-in.  Their WM_TIMER is generated, never posted, so no
 * message quota can keep it from the window. */

/* How long after its period the backstop waits when the expiry's slot does
 * run: long enough that a slot firing late on a loaded machine still ends
 * the run the usual way, short enough that a lost close request leaves the
 * screens covered only a moment longer. */
#define BACKSTOP_GRACE_MS 1000

/* On the timer thread. */
void countdown_tick(DWORD_PTR value);
void timeout_expired(DWORD_PTR value);

/* The delay of the expiry's backstop for a period of timeout_msec: the
 * period itself when the expiry's slot did not start, the period plus
 * BACKSTOP_GRACE_MS when it did; always one that SetTimer takes as is. */
UINT backstop_period(int timeout_msec, int expiry_armed);

#endif
