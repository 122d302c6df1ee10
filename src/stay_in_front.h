/*
 * Staying in front: when another window gets above a covering window, or
 * the foreground leaves wipeguard, the covering windows go back to the top
 * of the topmost band, without being activated, and wipeguard tries to take
 * the foreground back (to its dialog when one is up); the system may refuse
 * it.  A touch lands on whatever window is under the finger, so for touch
 * this is the only defence; the input hooks keep keys and the mouse.
 *
 * The system says when another window is shown, raised or takes the
 * foreground, and the answer comes at once; a slower check on a timer
 * stands in where it says nothing.
 */
#ifndef WIPEGUARD_STAY_IN_FRONT_H
#define WIPEGUARD_STAY_IN_FRONT_H

#include <windows.h>

/* The check where the system sends no event comes with the display's
 * check, once a second, on its timer: under Wine each timer of its own
 * costs the process about as many wake-ups as the look itself.  The main
 * window's one-shot timer for an answer that an event asked for too soon
 * after the last one follows the backstop's, the tick's and the display
 * check's (1, 2 and 4; 3 is free). */
#define FRONT_LATER_TIMER 5

/* The least time between two answers to events (the covers raised, the
 * foreground taken back): a program that raises itself each time ours are
 * raised cannot make it a busy loop, and one that fights every 10 ms is
 * still answered each time; under Wine its taking of the foreground is the
 * only news of its raise, so the foreground is taken back as often. */
#define FRONT_ANSWER_GAP_MS 8
/* How soon after an answer to an event one more look follows. */
#define FRONT_FOLLOW_UP_MS USER_TIMER_MINIMUM
/* The least time between two renewals of the input hooks that events ask
 * for (each for a thread of its own). */
#define HOOK_RENEW_GAP_MS 100

/* One top-level window as the z-order walk meets it, topmost first. */
typedef struct ZEntry {
    int ours;       /* a covering window */
    int foreign;    /* a visible window of another process */
    RECT rect;
    int cloaked;    /* kept off the screen by the desktop window manager */
} ZEntry;

/* 1 when a foreign window that is not cloaked stands above a covering
 * window that it overlaps, wholly or in part. */
int foreign_window_above(const ZEntry *z, int count);

/* Looks up the desktop window manager's attribute query (Windows Vista and
 * later) through the seam; start_staying_in_front calls it. */
void load_cloak_query(void);
/* Whether hwnd is cloaked (a window of another virtual desktop, a
 * suspended app's); 0 when the system cannot say. */
int window_cloaked(HWND hwnd);

/* Starts the event hooks on the user-interface thread, on behalf of the
 * main window; the main window's close stops them. */
void start_staying_in_front(void);
void stop_staying_in_front(void);

/* Puts the covering windows back on top if something got above them, and
 * tries to take the foreground back if it left us.  On each tick of the
 * display check. */
void stay_in_front(void);

/* FRONT_LATER_TIMER's tick: the answer an event asked for. */
void on_front_later(void);

/* Posted to the main window by an answer, so that the foreground is taken
 * back once the system's handing of it to the other program is over.
 * Taken inside that handing (WM_ACTIVATEAPP), it stayed with the other
 * program now and then under Wine (about one raise in ten of a program
 * fighting every 10 ms went unanswered, against one in a hundred taken
 * after it): that program's next taking of the foreground, the only news
 * of its next raise there, then tells us nothing. */
#define WM_TAKE_FOREGROUND_BACK (WM_USER + 1)
void on_take_foreground_back(void);

/* WM_ACTIVATEAPP to the main window: the foreground left us (to the
 * window of thread), answered as an event. */
void on_app_activation(WPARAM active, LPARAM thread);

#endif
