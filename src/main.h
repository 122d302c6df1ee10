/*
 * Cleaning mode, in the order a run meets it: the process-wide objects, the
 * covering windows, their window procedures, the cleaning screen, the
 * countdown and its expiry, the command line, the commands and the two
 * dialogs, start-up and the message loop.
 */
#ifndef WIPEGUARD_MAIN_H
#define WIPEGUARD_MAIN_H

#include <windows.h>

/* ---- Process-wide objects ---- */

/* At most one covering window per monitor: the main window and fifteen
 * secondary ones. */
#define MAX_WINDOWS 16

/* The field's colour, one step darker than the picture's own background. */
#define FIELD_COLOUR RGB(236, 236, 236)

/* Created by start-up. */
extern OSVERSIONINFOA os_version;
extern HANDLE app_mutex;
extern HINSTANCE h_instance;
extern HBRUSH bkgnd_brush;
extern HCURSOR blank_cursor;

/* Seconds shown in the count box.  The tick on the timer thread decrements
 * it while the painter reads it, so it is only ever read and written whole,
 * through the Interlocked functions. */
extern volatile LONG secs_left;

/* The window set: main_hwnd plus child_hwnds[1 .. num_windows - 1].  The
 * timer thread reads it through display_layout.h. */
extern HWND main_hwnd;
extern HWND child_hwnds[MAX_WINDOWS];
extern int num_windows;
extern const char *const child_titles[MAX_WINDOWS];

/* The splash picture and the number of field fills done so far. */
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

/* Where a covering window goes on a monitor: the whole monitor rectangle,
 * taskbar included. */
typedef struct WindowPlace {
    int x, y, width, height;
} WindowPlace;
WindowPlace window_place_from_monitor(RECT monitor);

/*
 * The platform calls the covering windows, their procedures and the
 * countdown make where a test needs to put its own in place of one (a
 * monitor off the screen, a refused post).  Defaults to the real
 * functions; nothing but tests changes it.
 */
typedef struct WindowApi {
    /* Reads a monitor's information during the enumerations. */
    BOOL (*read_monitor_info)(HMONITOR monitor, MONITORINFOEXA *info);
    /* Creates one covering window. */
    HWND (*create_covering_window)(const char *class_name, const char *title,
                                   WindowPlace place);
    /* Finds an entry of a system DLL that not every system has (loading
     * the DLL); NULL when the DLL or the entry is missing. */
    FARPROC (*find_system_entry)(const char *dll, const char *name);
    /* Posts the countdown's and the expiry's requests to the windows. */
    BOOL (WINAPI *post_window_message)(HWND hwnd, UINT msg, WPARAM wparam,
                                       LPARAM lparam);
    /* What both window procedures hand unswallowed messages to. */
    WNDPROC default_window_proc;
} WindowApi;

extern WindowApi window_api;
extern const WindowApi window_real_api;

/* The secondary windows' class, and the registration both classes get;
 * 0 also when the class is registered already. */
extern const char child_class_name[];
int register_covering_class(const char *class_name, WNDPROC proc);

int initialize_app_wnd(void);
int init_child_windows(void);
BOOL CALLBACK do_for_primary_monitor(HMONITOR monitor, HDC dc, LPRECT rect,
                                     LPARAM data);
BOOL CALLBACK do_for_each_secondary_monitor(HMONITOR monitor, HDC dc,
                                            LPRECT rect, LPARAM data);
/* Asks the shell and the pen service to leave every covering window's
 * touches alone; each window gives the settings back as it is destroyed. */
void keep_touch_from_shell(void);
void keep_touch_from_window(HWND hwnd);
void release_touch_settings(HWND hwnd);

/* ---- Window procedures ---- */

/* Posted, never sent, to a covering window to have it paint itself once. */
#define WM_REPAINT_SCREEN WM_USER

LRESULT CALLBACK app_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                              LPARAM lparam);
LRESULT CALLBACK child_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                                LPARAM lparam);

/* ---- The cleaning screen ---- */

/* The cleaning screen of a window: the picture's destination and the count
 * box, both in screen coordinates. */
typedef struct ScreenLayout {
    int image_x, image_y, image_width, image_height;
    RECT box;
} ScreenLayout;
ScreenLayout layout_screen(RECT window, int image_width, int image_height);

/* The count as shown in the box ("%03d"); returns text. */
char *format_count(char *text, size_t size, int secs);

/* Draws the count box: its outline, filled with the context's brush, and
 * the count centred in it, in the context's font and colours. */
void draw_count_box(HDC dc, RECT box, int count);

/* Draws the cleaning screen on dc: field (when not NULL) filled with the
 * field brush first, then the picture where the layout puts it, then the
 * count box.  Returns FALSE, with the system's error, when the picture
 * could not be drawn; the box is then left undrawn. */
BOOL draw_screen(HDC dc, const ScreenLayout *layout, const DIBSECTION *picture,
                 const RECT *field, int count);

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

/* ---- Commands and dialogs ---- */

INT_PTR CALLBACK timer_setup_dlg_proc(HWND dlg, UINT msg, WPARAM wparam,
                                      LPARAM lparam);
INT_PTR CALLBACK about_dlg_proc(HWND dlg, UINT msg, WPARAM wparam,
                                LPARAM lparam);

/* ---- Start-up and the message loop ---- */

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail,
                   int show);

#endif
