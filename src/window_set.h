/*
 * The window set: which covering windows there are (the main window, the
 * secondary ones by number, their count), the command's dialog that is up,
 * and whether the covering is ending.  Written on the user-interface thread
 * (start-up, a change of display, a command, the expiry's first step on the
 * timer thread for the ending alone); read whole from the timer and hook
 * threads.  Every other room leans on this one; it leans on none.
 */
#ifndef WIPEGUARD_WINDOW_SET_H
#define WIPEGUARD_WINDOW_SET_H

#include <windows.h>

/* At most one covering window per monitor: the main window and fifteen
 * secondary ones. */
#define MAX_WINDOWS 16

/* The set: main_hwnd plus child_hwnds[1 .. num_windows - 1].  Start-up
 * writes them directly, before any other thread runs; afterwards they are
 * read and written through the calls below. */
extern HWND main_hwnd;
/* Indexed by window number, and number 0 is the main window's: slot 0
 * stays empty. */
extern HWND child_hwnds[MAX_WINDOWS];
extern int num_windows;

/* The countdown and the expiry read the set on the timer thread while a
 * change of display may rewrite it on the user-interface thread, so the
 * count and each entry are read and written whole.  A window that is
 * destroyed meanwhile only makes a post to it fail. */
int window_set_count(void);
HWND window_set_entry(int n);
void set_window_count(int count);
void set_window_entry(int n, HWND hwnd);

/* Window number n of the set: the main window for 0. */
HWND window_of(int n);

/* Whether hwnd is in the set now: a secondary window taken out of it by a
 * change of display is destroyed without ending the run. */
int is_in_window_set(HWND hwnd);

/* The dialog of a command, whose input passes.  Set by a dialog as it comes
 * up, set back by the command when its dialog has ended (to the dialog of
 * an outer command, or NULL).  Read by the hook thread, by staying in front
 * and by a change of display. */
void set_command_dialog(HWND dialog);
HWND command_dialog(void);

/* Whether the windows are being closed for good (the expiry or its backstop
 * has begun): the set must not change any more.  Once begun, never ends. */
void begin_covering_end(void);
int covering_is_ending(void);

#endif
