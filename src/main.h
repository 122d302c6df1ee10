/*
 * Cleaning mode, in the order a run meets it: the process-wide objects, the
 * covering windows, their window procedures, the cleaning screen's painter,
 * the countdown and its expiry, the command line, the commands and the two
 * dialogs, start-up and the message loop.
 */
#ifndef WIPEGUARD_MAIN_H
#define WIPEGUARD_MAIN_H

#include <windows.h>

#include "window_api.h"

/* ---- Process-wide objects ---- */

/* At most one covering window per monitor: the main window and fifteen
 * secondary ones. */
#define MAX_WINDOWS 16

/* The field's colour, one step darker than the picture's own background. */
#define FIELD_COLOUR RGB(236, 236, 236)

/* Queried once at start-up; only the trace reports it. */
extern OSVERSIONINFOA os_version;
/* Marks the running instance from start-up until the main window closes. */
extern HANDLE app_mutex;
extern HINSTANCE h_instance;
/* Of FIELD_COLOUR: the background of both window classes. */
extern HBRUSH bkgnd_brush;
extern HCURSOR blank_cursor;

/* Seconds shown in the count box.  The tick on the timer thread decrements
 * it while the painter reads it, so it is only ever read and written whole,
 * through the Interlocked functions. */
extern volatile LONG secs_left;

/* The window set: main_hwnd plus child_hwnds[1 .. num_windows - 1].
 * Written by start-up and by a change of display, on the user-interface
 * thread; the timer thread reads it through display_layout.h. */
extern HWND main_hwnd;
/* Indexed by window number, and number 0 is the main window's: slot 0 of
 * child_hwnds and of secondary_titles stays empty. */
extern HWND child_hwnds[MAX_WINDOWS];
extern int num_windows;
extern const char *const secondary_titles[MAX_WINDOWS];

/* The splash picture, loaded by the first paint and deleted by the main
 * window's close, and the field fills done so far, for all windows
 * together. */
extern HBITMAP splash_bitmap;
extern int paint_count;

/* The drawing objects the window classes take: the field brush and the
 * blank cursor.  Start-up makes them; the main window's close releases
 * them, and the splash picture with them, and clears the handles. */
void make_drawing_objects(void);
void release_drawing_objects(void);

/* A blank cursor is made only for system cursor sizes that fit its
 * 32 x 32 planes. */
int blank_cursor_fits(int width, int height);
HCURSOR create_blank_cursor(void);

/* ---- Covering windows ---- */

/* Where a covering window goes on a monitor (window_api.h): the whole
 * monitor rectangle, taskbar included. */
WindowPlace window_place_from_monitor(RECT monitor);

/* The secondary windows' class, and the registration both classes get;
 * 0 also when the class is registered already. */
extern const char secondary_class_name[];
int register_covering_class(const char *class_name, WNDPROC proc);

int initialize_app_wnd(void);
int init_child_windows(void);
BOOL CALLBACK do_for_primary_monitor(HMONITOR monitor, HDC dc, LPRECT rect,
                                     LPARAM data);
BOOL CALLBACK do_for_each_secondary_monitor(HMONITOR monitor, HDC dc,
                                            LPRECT rect, LPARAM data);

/* ---- Window procedures ---- */

/* Posted, never sent, to a covering window to have it paint itself once. */
#define WM_REPAINT_SCREEN WM_USER

LRESULT CALLBACK app_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                              LPARAM lparam);
LRESULT CALLBACK child_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                                LPARAM lparam);

/* ---- The cleaning screen ---- */

/* Loads the picture at its first call and draws the window's screen, the
 * field too while paint_count is below num_windows; reports each failure. */
void paint_screen(HWND hwnd);

/* ---- Countdown and expiry ---- */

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

/* Whether the windows are being closed for good (the expiry or its backstop
 * has begun): the window set must not change any more. */
int covering_is_ending(void);

/* The delay of the expiry's backstop for a period of timeout_msec: the
 * period itself when the expiry's slot did not start, the period plus
 * BACKSTOP_GRACE_MS when it did; always one that SetTimer takes as is. */
UINT backstop_period(int timeout_msec, int expiry_armed);

/* ---- Command line ---- */

/* The command-line tail: what follows the program name and its blanks. */
const char *command_line_tail(const char *command_line);

void read_cmd_line(const char *tail);

/* Whether the tail asks for the Timer Setup dialog alone (-s, --setup),
 * by the scan read_cmd_line makes, and silently. */
int setup_mode_requested(const char *tail);

/* The period of this run from its sources, in their order: the stored
 * setting, the administrator's period over it, the command line over both;
 * then the line that says it.  caller is the start-up, which the lines
 * name. */
void load_run_period(const char *tail, const char *caller);

/* ---- Commands and dialogs ---- */

INT_PTR CALLBACK timer_setup_dlg_proc(HWND dlg, UINT msg, WPARAM wparam,
                                      LPARAM lparam);
INT_PTR CALLBACK about_dlg_proc(HWND dlg, UINT msg, WPARAM wparam,
                                LPARAM lparam);

/* The Timer Setup dialog alone, for wipeguard -s; returns the exit code. */
int run_setup_alone(const char *tail, const char *caller);

/* ---- Start-up and the message loop ---- */

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail,
                   int show);

#endif
