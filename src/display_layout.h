/*
 * The display as it is now.  While cleaning mode counts, monitors come, go,
 * move and turn (a tablet put on its side, a monitor plugged in or woken, a
 * projector taking over); the covering windows follow them, so that every
 * monitor stays covered, and a tablet is asked to keep its orientation
 * meanwhile.
 */
#ifndef WIPEGUARD_DISPLAY_LAYOUT_H
#define WIPEGUARD_DISPLAY_LAYOUT_H

#include <windows.h>

#include "window_api.h"
#include "window_set.h"

/* ---- The change, a pure computation ---- */

typedef struct MonitorNow {
    RECT rect;
    int primary;
} MonitorNow;

/* A slot of the set: window number 0 is the main window. */
typedef struct WindowNow {
    int exists;
    WindowPlace place;
} WindowNow;

enum SlotAction { SLOT_UNUSED, SLOT_KEEP, SLOT_MOVE, SLOT_CREATE, SLOT_DESTROY };

typedef struct SlotChange {
    enum SlotAction action;
    WindowPlace place;  /* where a kept, moved or created window goes */
} SlotChange;

typedef struct LayoutChange {
    SlotChange slots[MAX_WINDOWS];
    int num_windows;  /* the count of the set once the change is made */
    int changed;      /* whether any window moves, comes or goes */
    int moved, created, destroyed;
} LayoutChange;

/* What to move, create and destroy so that the windows lie as start-up
 * would lay them over these monitors: the main window on the first monitor
 * flagged primary, window n on the n-th other monitor in the order given,
 * at most MAX_WINDOWS in all.  The main window is only ever moved.  No
 * monitor, or none flagged primary, is taken for a display caught halfway
 * through its change: nothing then changes. */
LayoutChange plan_layout_change(const WindowNow windows[MAX_WINDOWS],
                                const MonitorNow *monitors, int monitor_count);

/* ---- Following the display ---- */

/* The main window's own timer that looks at the display once a second,
 * whatever the messages say: Wine sends no WM_DISPLAYCHANGE when the X
 * screen changes.  (Its timers 1 and 2 are the backstop and the tick's
 * stand-in.) */
#define DISPLAY_CHECK_TIMER 4
#define DISPLAY_CHECK_MS 1000

/* Once the windows are up: the check's timer on the main window, and the
 * orientation held.  The main window's close gives the orientation back. */
void start_following_display(void);
void stop_following_display(void);

/* Compares the monitors with the windows and, when they differ, moves,
 * creates and destroys windows until every monitor is covered again, and
 * has them all painted anew, a command's dialog last, on the main window.  Does nothing once the run has begun to end. */
void follow_display(void);

/* The same over monitors given by the caller (follow_display reads them
 * from the system). */
void follow_monitors(const MonitorNow *monitors, int monitor_count);

/* Where a command's dialog goes after a change of display: where it is
 * when it lies wholly on the main window (its owner, which it does not
 * follow), else centred on it. */
RECT dialog_place(RECT dialog, RECT main_window);

/* Whether hwnd's next paint must fill its whole field again (it was moved,
 * resized or made by a change of display); asking clears it. */
int take_field_refill(HWND hwnd);

/* ---- The orientation of a tablet ---- */

/* The auto-rotation preference (ORIENTATION_PREFERENCE) that holds a
 * display of width x height turned by display_orientation (DMDO_*). */
int orientation_preference_for(int width, int height, DWORD display_orientation);

/* Which of the active displays, given by their output technology
 * (DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY) in the system's order, is the
 * panel that turns with the device: the first built-in one (internal, or
 * embedded DisplayPort or UDI).  -1 when none is built in: no display
 * turns by itself then, and the primary one is held as before. */
int rotating_panel(const DWORD *technologies, int count);

#endif
