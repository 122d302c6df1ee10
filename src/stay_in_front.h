/*
 * Staying in front: when another window gets above a covering window, or
 * the foreground leaves wipeguard, the covering windows go back to the top
 * of the topmost band, without being activated, and wipeguard takes the
 * foreground back where the system lets it (to its dialog when one is up).
 * A touch lands on whatever window is under the finger, so for touch this
 * is the only defence; the input hooks keep keys and the mouse.
 */
#ifndef WIPEGUARD_STAY_IN_FRONT_H
#define WIPEGUARD_STAY_IN_FRONT_H

#include <windows.h>

/* The main window's own timer that looks once in a while, beside the
 * activation messages; its number follows the backstop's and the tick's. */
#define STAY_IN_FRONT_TIMER 3
#define STAY_IN_FRONT_MS 250

/* One top-level window as the z-order walk meets it, topmost first. */
typedef struct ZEntry {
    int ours;       /* a covering window */
    int foreign;    /* a visible window of another process */
    RECT rect;
} ZEntry;

/* 1 when a foreign window stands above a covering window it overlaps. */
int foreign_window_above(const ZEntry *z, int count);

/* Starts the timer on the main window. */
void start_staying_in_front(HWND main_window);

/* Puts the covering windows back on top if something got above them, and
 * takes the foreground back if it left us.  On each of the timer's ticks. */
void stay_in_front(void);

/* WM_ACTIVATEAPP to the main window.  When the foreground left us, only
 * the windows go back on top here; the foreground is taken back at the
 * next tick, so two programs that both want it cannot toss it to and fro
 * faster than that. */
void on_app_activation(WPARAM active);

#endif
