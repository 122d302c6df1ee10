/*
 * Cleaning mode on top of the other rooms, in the order a run meets it:
 * start-up's covering windows, their two window procedures, the cleaning
 * screen's painter, the timers that end the run, the command line, the
 * commands and the two dialogs, start-up and the message loop.  Its own
 * interface, for main.cpp and the tests that drive it; no other room of
 * the program includes it.
 */
#ifndef WIPEGUARD_MAIN_H
#define WIPEGUARD_MAIN_H

#include <windows.h>

/* ---- Covering windows at start-up ---- */

int initialize_app_wnd(void);
int init_child_windows(void);
BOOL CALLBACK do_for_primary_monitor(HMONITOR monitor, HDC dc, LPRECT rect,
                                     LPARAM data);
BOOL CALLBACK do_for_each_secondary_monitor(HMONITOR monitor, HDC dc,
                                            LPRECT rect, LPARAM data);

/* ---- Window procedures ---- */

LRESULT CALLBACK app_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                              LPARAM lparam);
LRESULT CALLBACK child_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                                LPARAM lparam);

/* ---- The cleaning screen ---- */

/* The field fills done so far, for all windows together. */
extern int paint_count;

/* Loads the picture at its first call and draws the window's screen, the
 * field too while paint_count is below num_windows; reports each failure. */
void paint_screen(HWND hwnd);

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
