#include "main.h"

#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "accessibility_keys.h"
#include "countdown.h"
#include "covering_window.h"
#include "display_layout.h"
#include "input_hooks.h"
#include "mm_timer.h"
#include "registry.h"
#include "resource.h"
#include "screen.h"
#include "stay_in_front.h"
#include "timeout.h"
#include "touch.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"

/* Queried once at start-up; only the trace reports it. */
static OSVERSIONINFOA os_version;
/* Marks the running instance from start-up until the main window closes. */
static HANDLE app_mutex;

/* ---------------------------------------------------------------------- */
/* Covering windows at start-up                                           */
/* ---------------------------------------------------------------------- */

int initialize_app_wnd(void)
{
    if (!register_covering_class(main_class_name, app_wnd_proc)) {
        TRACE("RegisterClassEx %d", (int)GetLastError());
        return 0;
    }
    if (!EnumDisplayMonitors(NULL, NULL, do_for_primary_monitor, 0)) {
        TRACE("enumDisplayMonitors failed");
        return 0;
    }
    /* Only the main window's close ends a run in order; without it there
     * would be nothing for the expiry to close. */
    if (!main_hwnd) {
        TRACE("no monitor is flagged primary");
        return 0;
    }
    return 1;
}

/* Set while WinMain sets the run up: the covering windows are made at once
 * but shown only when the user-interface thread is about to pump.  A
 * covering window that is up takes the foreground, and from then on the
 * keyboard's input may come to this thread to be read; held unread through
 * the rest of the set-up, Wine let one of those keys past the hooks to the
 * program that had the foreground before.  A window made later (a monitor
 * added in the run) is shown as it is made. */
static int holding_windows;

static void show_covering_window(HWND hwnd)
{
    if (!holding_windows)
        ShowWindow(hwnd, SW_SHOWNORMAL);
}

/* The main window first, as start-up made them. */
static void show_held_windows(void)
{
    holding_windows = 0;
    if (main_hwnd)
        ShowWindow(main_hwnd, SW_SHOWNORMAL);
    for (int n = 1; n < num_windows; n++)
        if (child_hwnds[n])
            ShowWindow(child_hwnds[n], SW_SHOWNORMAL);
}

BOOL CALLBACK do_for_primary_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM)
{
    MONITORINFOEXA info;
    info.cbSize = sizeof info;
    if (!window_api.read_monitor_info(monitor, &info))
        return FALSE;
    if (!(info.dwFlags & MONITORINFOF_PRIMARY))
        return TRUE;  /* init_child_windows covers it */

    const RECT *rc = &info.rcMonitor;
    main_hwnd = make_covering_window(main_class_name, 0, window_place_from_monitor(*rc));
    if (!main_hwnd) {
        TRACE("CreateWindowEx for parent: ecode %d", (int)GetLastError());
        return FALSE;
    }
    TRACE("main window on device %s is (%d, %d) (%d, %d)", info.szDevice,
          (int)rc->left, (int)rc->top, (int)rc->right, (int)rc->bottom);
    show_covering_window(main_hwnd);
    num_windows = 1;
    return TRUE;
}

int init_child_windows(void)
{
    if (!register_covering_class(secondary_class_name, child_wnd_proc)) {
        TRACE("RegisterClassEx %d", (int)GetLastError());
        return 0;
    }
    if (!EnumDisplayMonitors(NULL, NULL, do_for_each_secondary_monitor, 0)) {
        TRACE("enumDisplayMonitors failed");
        return 0;
    }
    return 1;
}

BOOL CALLBACK do_for_each_secondary_monitor(HMONITOR monitor, HDC, LPRECT,
                                            LPARAM)
{
    MONITORINFOEXA info;
    info.cbSize = sizeof info;
    if (!window_api.read_monitor_info(monitor, &info)) {
        TRACE("GetMonitorInfo failed with number windows %d.  Ecode: %d",
              num_windows, (int)GetLastError());
        return FALSE;
    }
    if (info.dwFlags & MONITORINFOF_PRIMARY)
        return TRUE;  /* the main window is there already */
    if (num_windows >= MAX_WINDOWS)
        return FALSE;  /* the set is full; later monitors stay uncovered */

    int n = num_windows;
    const RECT *rc = &info.rcMonitor;
    child_hwnds[n] = make_covering_window(secondary_class_name, n,
                                          window_place_from_monitor(*rc));
    if (!child_hwnds[n]) {
        TRACE("CreateWindowEx for child %d: ecode %d", n - 1,
              (int)GetLastError());
        return FALSE;
    }
    TRACE("child window[%d] on device %s is (%d, %d) (%d, %d)", n - 1,
          info.szDevice, (int)rc->left, (int)rc->top, (int)rc->right,
          (int)rc->bottom);
    show_covering_window(child_hwnds[n]);
    num_windows = n + 1;
    return TRUE;
}

/* ---------------------------------------------------------------------- */
/* Window procedures                                                      */
/* ---------------------------------------------------------------------- */

/* Keyboard, mouse-button and non-client button input that must never reach
 * the default handling, since that would act on it (Alt+F4 closes, a click
 * activates).  The same set for both classes.  Button-up, wheel and
 * character messages are left alone: nothing acts on them here. */
static int is_swallowed(UINT msg)
{
    switch (msg) {
    case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK:
    case WM_KEYDOWN: case WM_KEYUP:
    case WM_SYSKEYDOWN: case WM_SYSKEYUP:
        return 1;
    default:
        return msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK;
    }
}

/* The hooks out and the accessibility hot keys back as they were, on
 * every way out of a run: the destruction of a covering window (the
 * expiry, the backstop, a close by command or from outside), the end of
 * the loop, a start-up that failed.  Harmless a second time. */
static void end_input_guards(void)
{
    stop_input_hooks();
    restore_accessibility_keys();
}

static void on_destroy(HWND hwnd)
{
    end_input_guards();
    release_touch_settings(hwnd);
    /* The destruction of any covering window ends the program. */
    PostQuitMessage(0);
}

static void on_secondary_destroy(HWND hwnd)
{
    /* Except a secondary window's during the expiry: the expiry closes the
     * secondary windows before the main window, and the loop must not end
     * before the main window's close has saved the setting, whatever the
     * timer thread's posts and the loop's fetches interleave.  And except
     * one that a change of display took out of the set. */
    if (!covering_is_ending() && is_in_window_set(hwnd))
        on_destroy(hwnd);
    else
        release_touch_settings(hwnd);
}

static void on_main_close(HWND hwnd)
{
    stop_staying_in_front();
    stop_following_display();
    save_setup();
    stop_mm_timer(TICK_TIMER);
    /* Still running when the close came from elsewhere than the expiry's
     * own successful request (a command, the backstop): it must not fire
     * into a closed run. */
    stop_mm_timer(TIMEOUT_TIMER);
    CloseHandle(app_mutex);
    /* A close that reaches the main window alone (the exit command, or a
     * close from outside) would leave secondary windows up with the brush,
     * cursor and picture gone from under them: take them down first. */
    close_secondary_windows();
    DestroyWindow(hwnd);
    release_drawing_objects();
}

/* The main window's timers and commands are handled with the timers that
 * end the run and with the commands, further down. */
static void on_main_timer(HWND hwnd, WPARAM id);
static void on_command(HWND hwnd, WPARAM wparam, const char *caller);

LRESULT CALLBACK app_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                              LPARAM lparam)
{
    /* Every message lowers the pointer's display count once more, so the
     * pointer stays hidden whatever shape the class cursor has. */
    ShowCursor(FALSE);
    if (is_swallowed(msg))
        return 0;
    switch (msg) {
    case WM_DESTROY:        on_destroy(hwnd); return 0;
    case WM_CLOSE:          on_main_close(hwnd); return 1;
    case WM_COMMAND:        on_command(hwnd, wparam, __func__); return 1;
    case WM_TIMER:          on_main_timer(hwnd, wparam); return 0;
    case WM_DISPLAYCHANGE:  follow_display(); return 0;
    case WM_DPICHANGED:     follow_display(); return 0;
    case WM_REPAINT_SCREEN: paint_screen(hwnd); return 1;
    case WM_TAKE_FOREGROUND_BACK: on_take_foreground_back(); return 0;
    case WM_ACTIVATEAPP:    on_app_activation(wparam, lparam); [[fallthrough]];
    default:                return window_api.default_window_proc(hwnd, msg, wparam, lparam);
    }
}

LRESULT CALLBACK child_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam,
                                LPARAM lparam)
{
    ShowCursor(FALSE);
    if (is_swallowed(msg))
        return 0;
    switch (msg) {
    case WM_DESTROY:        on_secondary_destroy(hwnd); return 0;
    case WM_CLOSE:          DestroyWindow(hwnd); return 1;
    case WM_DISPLAYCHANGE:  follow_display(); return 0;
    case WM_DPICHANGED:     follow_display(); return 0;
    case WM_REPAINT_SCREEN: paint_screen(hwnd); return 1;
    default:                return window_api.default_window_proc(hwnd, msg, wparam, lparam);
    }
}

/* ---------------------------------------------------------------------- */
/* The cleaning screen                                                    */
/* ---------------------------------------------------------------------- */

int paint_count;

void paint_screen(HWND hwnd)
{
    if (!splash_bitmap) {
        splash_bitmap = (HBITMAP)LoadImageA(h_instance,
                                            MAKEINTRESOURCEA(IDB_SPLASH),
                                            IMAGE_BITMAP, 0, 0,
                                            LR_CREATEDIBSECTION);
        if (!splash_bitmap) {
            TRACE("failed to load TAL bitmap from resource");
            return;
        }
    }
    /* A bitmap that is not a DIB section answers with a plain BITMAP and
     * no pixel pointer: that is no picture to draw either. */
    DIBSECTION dib;
    if (GetObjectA(splash_bitmap, sizeof dib, &dib) != (int)sizeof dib) {
        TRACE("failed to get pointer to dib section");
        return;
    }
    /* Only a handle that is no longer a window fails here; there is then
     * no place to draw, so nothing is drawn. */
    WINDOWINFO info;
    info.cbSize = sizeof info;
    if (!GetWindowInfo(hwnd, &info))
        return;
    ScreenLayout layout = layout_screen(info.rcWindow, dib.dsBmih.biWidth,
                                        dib.dsBmih.biHeight);
    /* The field is filled once per window in a normal run: start-up posts
     * one repaint to each window before the ticks begin.  A change of
     * display has each window fill it once more. */
    int fill = take_field_refill(hwnd) || paint_count < num_windows;
    /* Read once: the tick may change the count meanwhile, and the next
     * repaint shows the new value. */
    int count = InterlockedCompareExchange(&secs_left, 0, 0);

    /* Drawn here, when a posted repaint arrives, not in WM_PAINT: the count
     * must move when the timer thread says so, and that thread only posts.
     * Each posted repaint is handled once, in its turn among the tick's
     * posts (the secondary windows first, the main window last), where
     * WM_PAINT comes only once the queue is empty, merges every request
     * into one, and is left here to the default handling, which erases with
     * the class brush.  On the screen's device context, since the layout is
     * in screen coordinates, taken from the window's rectangle, so that one
     * drawing serves every window whichever monitor it covers. */
    HDC dc = GetDC(NULL);
    BOOL drawn = draw_screen(dc, &layout, &dib, fill ? &info.rcWindow : NULL,
                             count);
    if (fill)
        paint_count++;
    if (!drawn)
        TRACE("failed to copy bitmap to monitor: %d", (int)GetLastError());
    ReleaseDC(NULL, dc);
}

/* ---------------------------------------------------------------------- */
/* The timers that end the run and move the count                         */
/* ---------------------------------------------------------------------- */

static void on_backstop_expired(HWND hwnd)
{
    /* The expiry's slot did not start, or its close request was refused:
     * end the run here, on the user-interface thread, by the same close. */
    TRACE("expiry backstop fired, closing the windows");
    begin_covering_end();
    on_main_close(hwnd);
}

/* Once a second: the display followed, then what no event told of another
 * program's windows, on one timer (a timer's wake-up is as dear as the
 * looks under Wine). */
static void on_display_check(void)
{
    follow_display();
    stay_in_front();
}

static void on_main_timer(HWND hwnd, WPARAM id)
{
    if (id == TIMEOUT_TIMER)
        on_backstop_expired(hwnd);
    else if (id == TICK_TIMER)
        countdown_tick(0);
    else if (id == DISPLAY_CHECK_TIMER)
        on_display_check();
    else if (id == FRONT_LATER_TIMER)
        on_front_later();
}

/* The main window's timers, after the slots have been started: the
 * backstop always (it carries a close request the expiry could not post),
 * and the tick's stand-in when the tick's slot does not run, so the count
 * still goes down once a second.  A start also fails on a slot that runs
 * already (a command inside a dialog restarted it), so what counts is
 * whether the slot runs, not what its start said. */
static void arm_window_timers(void)
{
    int expiry_armed = mm_timers[TIMEOUT_TIMER].active != 0;
    if (!SetTimer(main_hwnd, TIMEOUT_TIMER,
                  backstop_period(timeout_msec, expiry_armed), NULL) &&
        !expiry_armed)
        TRACE("SetTimer for the expiry failed: ecode %d", (int)GetLastError());
    if (!mm_timers[TICK_TIMER].active)
        SetTimer(main_hwnd, TICK_TIMER, 1000, NULL);
}

/* Starts the timeout and then the tick, tracing a failure of either and
 * going on, then the window timers that stand in for them.  Cleaning mode
 * is started by WinMain and restarted by app_wnd_proc after a command; a
 * failure is theirs to report, so its lines carry the name the caller
 * gives. */
static void start_cleaning_timers(const char *caller)
{
    if (!start_mm_timer(TIMEOUT_TIMER, timeout_msec, timeout_expired, 0))
        TRACE_AS(caller, "start mm timer 1 failed");
    if (!start_mm_timer(TICK_TIMER, 1000, countdown_tick, 0))
        TRACE_AS(caller, "start mm timer 2 failed");
    arm_window_timers();
}

/* ---------------------------------------------------------------------- */
/* Command line                                                           */
/* ---------------------------------------------------------------------- */

const char *command_line_tail(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '"') {
        p++;
        while (*p && *p != '"')
            p++;
        if (*p == '"')
            p++;
    } else {
        while (*p && *p != ' ' && *p != '\t')
            p++;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

static const struct option long_options[] = {
    { "help",    no_argument,       NULL, 'h' },
    { "version", no_argument,       NULL, 'v' },
    { "timeout", required_argument, NULL, 't' },
    { "setup",   no_argument,       NULL, 's' },
    { NULL,      0,                 NULL, 0 },
};
static const char short_options[] = "hvst:";

/* Slot 0 stands for the program name, five slots take tokens, and the
 * last stays null to end the vector. */
#define CMD_LINE_SLOTS 7
#define CMD_LINE_MAX_TOKENS 5

/* Reads a decimal number as atoi does (white space, a sign, digits up to
 * the first other character; no digits give 0), but saturating instead of
 * overflowing, so a huge value is refused rather than wrapped into range. */
static int read_seconds(const char *text)
{
    long value = strtol(text, NULL, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return (int)value;
}

/* Cuts the writable copy of the tail into argv's slots 1 to 5 at blanks;
 * returns the argument count. */
static int split_cmd_line(char *copy, char *argv[CMD_LINE_SLOTS])
{
    int argc = 1;
    for (char *token = strtok(copy, " ");
         token && argc <= CMD_LINE_MAX_TOKENS; token = strtok(NULL, " "))
        argv[argc++] = token;
    return argc;
}

int setup_mode_requested(const char *tail)
{
    char *copy = (char *)calloc(strlen(tail) + 1, 1);
    if (!copy)
        return 0;
    strcpy(copy, tail);
    char *argv[CMD_LINE_SLOTS] = { NULL };
    int argc = split_cmd_line(copy, argv);

    /* The same scan as read_cmd_line's, silent: it only looks, before
     * anything is made, whether the run is to be the dialog alone.  An
     * option after a parse error is never seen, as there. */
    int found = 0;
    int report_errors = opterr;
    opterr = 0;
    optind = 0;
    for (;;) {
        int index;
        int opt = getopt_long(argc, argv, short_options, long_options, &index);
        if (opt == -1 || opt == '?')
            break;
        if (opt == 's')
            found = 1;
    }
    opterr = report_errors;
    free(copy);
    return found;
}

void read_cmd_line(const char *tail)
{
    size_t length = strlen(tail);
    char *copy = (char *)calloc(length + 1, 1);
    if (!copy) {
        TRACE("unable to allocate memory for argv array");
        return;
    }
    strcpy(copy, tail);

    char *argv[CMD_LINE_SLOTS] = { NULL };
    int argc = split_cmd_line(copy, argv);

    optind = 0;
    for (;;) {
        int index;
        int opt = getopt_long(argc, argv, short_options, long_options, &index);
        if (opt == -1)
            break;
        if (opt == 'h') {
            TRACE("Usage: %s [options]", WG_PRODUCT_NAME);
            TRACE("  Options are");
            TRACE("  -h    --help        output this help message");
            TRACE("  -v    --version     output version information");
            TRACE("  -t N  --timeout=N   set timeout to N seconds");
            TRACE("  -s    --setup       set the stored timeout in the Timer Setup dialog");
        } else if (opt == 's') {
            /* Taken by the start-up already (setup_mode_requested). */
        } else if (opt == 'v') {
            TRACE("%s", WG_VERSION_TEXT);
            TRACE("%s", WG_RIGHTS_TEXT);
        } else if (opt == 't') {
            int secs = read_seconds(optarg);
            if (!timeout_secs_runnable(secs))
                TRACE("cmd line 't' arg %d is invalid", secs);
            else
                timeout_msec = secs * 1000;
        } else {
            TRACE("error parsing cmd line");
            break;
        }
    }
    free(copy);
}

void load_run_period(const char *tail, const char *caller)
{
    if (!get_setup())
        TRACE_AS(caller, "get setup failed");
    else
        set_timeout_setting(si_timeout.cur_setting);
    apply_timeout_policy(get_policy_timeout());
    read_cmd_line(tail);
    TRACE_AS(caller, "timeout in msec = %d", timeout_msec);
}

/* ---------------------------------------------------------------------- */
/* Commands and dialogs                                                   */
/* ---------------------------------------------------------------------- */

/* Whether the Timer Setup dialog runs alone (wipeguard -s), with no run
 * around it: OK then stores the value at once, and a value the timer
 * cannot run is refused in the dialog, which stays open. */
static int setup_alone;

static void carry_out_command(HWND hwnd, UINT id)
{
    switch (id) {
    case IDM_DEFAULT_SETUP: set_timeout_setting(si_timeout.default_setting); break;
    case IDM_SAVE_SETUP:    save_setup(); break;
    case IDM_EXIT:          window_api.post_window_message(hwnd, WM_CLOSE, 0, 0); break;
    case IDM_SET_TIMEOUT:
        DialogBoxParamA(h_instance, MAKEINTRESOURCEA(IDD_TIMER_SETUP), hwnd,
                        timer_setup_dlg_proc, 0);
        break;
    case IDM_ABOUT:
        DialogBoxParamA(h_instance, MAKEINTRESOURCEA(IDD_ABOUT), hwnd,
                        about_dlg_proc, 0);
        break;
    default:
        break;
    }
}

/* Every command pauses cleaning mode: the count and the expiry wait while
 * it (or its dialog) runs, and the period then starts again in full, so a
 * dialog left open never eats into the time the screens are covered.
 * caller is the window procedure, which the restart's lines name. */
static void on_command(HWND hwnd, WPARAM wparam, const char *caller)
{
    stop_mm_timer(TIMEOUT_TIMER);
    stop_mm_timer(TICK_TIMER);
    /* A dialog's own loop would deliver their WM_TIMER meanwhile. */
    KillTimer(hwnd, TIMEOUT_TIMER);
    KillTimer(hwnd, TICK_TIMER);
    /* A command inside a dialog's loop may run a dialog of its own. */
    HWND outer_dialog = command_dialog();
    carry_out_command(hwnd, LOWORD(wparam));
    set_command_dialog(outer_dialog);
    start_cleaning_timers(caller);
}

/* The note under the buttons, made the first time the dialog has
 * something to say; the dialog grows by its height. */
static void show_timer_setup_note(HWND dlg, const char *text)
{
    HWND note = GetDlgItem(dlg, IDC_TIMER_SETUP_NOTE);
    if (!note) {
        RECT place = { 10, 50, 166, 68 };  /* dialog units, under the buttons */
        MapDialogRect(dlg, &place);
        note = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT,
                               place.left, place.top, place.right - place.left,
                               place.bottom - place.top, dlg,
                               (HMENU)(INT_PTR)IDC_TIMER_SETUP_NOTE, h_instance,
                               NULL);
        if (!note) {
            TRACE("CreateWindowEx for the note: ecode %d", (int)GetLastError());
            return;
        }
        SendMessageA(note, WM_SETFONT, SendMessageA(dlg, WM_GETFONT, 0, 0), 0);
        RECT client, frame;
        GetClientRect(dlg, &client);
        GetWindowRect(dlg, &frame);
        int grow = place.bottom + (place.bottom - place.top) / 3 - client.bottom;
        if (grow > 0)
            SetWindowPos(dlg, NULL, 0, 0, frame.right - frame.left,
                         frame.bottom - frame.top + grow,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowTextA(note, text);
}

/* Alone, the dialog has no owner to stand over: it goes to the middle of
 * the primary monitor's work area, where a person looks first. */
static void centre_on_primary_monitor(HWND dlg)
{
    POINT origin = { 0, 0 };
    MONITORINFO info;
    info.cbSize = sizeof info;
    RECT frame;
    if (!GetMonitorInfoA(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY),
                         &info) ||
        !GetWindowRect(dlg, &frame))
        return;
    const RECT *work = &info.rcWork;
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    SetWindowPos(dlg, NULL, work->left + (work->right - work->left - width) / 2,
                 work->top + (work->bottom - work->top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static void on_timer_setup_init(HWND dlg)
{
    set_command_dialog(dlg);
    /* The administrator's period is shown as the one in force, and cannot
     * be edited. */
    if (policy_timeout_secs) {
        show_timer_setup_note(dlg, "Set by your administrator: it cannot be "
                                   "changed here.");
        SendDlgItemMessageA(dlg, IDC_TIMER_SETUP_SECONDS, EM_SETREADONLY, TRUE,
                            0);
    }
    if (setup_alone) {
        centre_on_primary_monitor(dlg);
        /* Alone, the dialog is the program's window on the taskbar and in
         * Alt+Tab: it shows the program's icon there. */
        SendMessageA(dlg, WM_SETICON, ICON_BIG,
                     (LPARAM)LoadIconA(h_instance, MAKEINTRESOURCEA(IDI_WIPEGUARD)));
    }
    ShowWindow(dlg, SW_SHOW);
    SetDlgItemInt(dlg, IDC_TIMER_SETUP_SECONDS,
                  policy_timeout_secs ? policy_timeout_secs
                                      : si_timeout.cur_setting,
                  FALSE);
}

/* Alone, a refused value is said in the dialog, and the field is selected
 * for another try. */
static void refuse_in_dialog(HWND dlg, const char *text)
{
    show_timer_setup_note(dlg, text);
    HWND field = GetDlgItem(dlg, IDC_TIMER_SETUP_SECONDS);
    SendMessageA(field, EM_SETSEL, 0, -1);
    SetFocus(field);
}

static void on_timer_setup_ok(HWND dlg)
{
    /* The administrator's period is not the dialog's to change. */
    if (policy_timeout_secs) {
        EndDialog(dlg, 1);
        return;
    }
    /* Any text can be typed; what is not a whole number of seconds the
     * timer can run (an empty field, letters, a sign) would leave cleaning
     * mode with no end, so it is refused and the period stays as it was. */
    BOOL is_number = FALSE;
    int secs = (int)GetDlgItemInt(dlg, IDC_TIMER_SETUP_SECONDS, &is_number,
                                  FALSE);
    if (!is_number)
        secs = 0;
    if (!timeout_secs_runnable(secs)) {
        TRACE("timer setup value %d refused, timeout stays %d", secs,
              timeout_msec);
        if (setup_alone) {
            char text[96];
            snprintf(text, sizeof text,
                     "Enter a whole number of seconds from 1 to %d.",
                     timeout_secs_max());
            refuse_in_dialog(dlg, text);
            return;
        }
    } else if (secs != si_timeout.cur_setting) {
        set_timeout_setting(secs);
        if (setup_alone && !save_setup()) {
            refuse_in_dialog(dlg, "The period could not be stored.");
            return;
        }
    }
    EndDialog(dlg, 1);
}

INT_PTR CALLBACK timer_setup_dlg_proc(HWND dlg, UINT msg, WPARAM wparam,
                                      LPARAM lparam)
{
    switch (msg) {
    case WM_DIALOG_INPUT:
        deliver_dialog_input(dlg, wparam, lparam);
        return 1;
    case WM_INITDIALOG:
        on_timer_setup_init(dlg);
        return 1;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            on_timer_setup_ok(dlg);
            return 1;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(dlg, 1);
            return 1;
        }
        return 0;
    case WM_CLOSE:
        EndDialog(dlg, 0);
        return 1;
    default:
        return 0;
    }
}

INT_PTR CALLBACK about_dlg_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_DIALOG_INPUT:
        deliver_dialog_input(dlg, wparam, lparam);
        return 1;
    case WM_INITDIALOG:
        set_command_dialog(dlg);
        ShowWindow(dlg, SW_SHOW);
        return 1;
    case WM_COMMAND:
        /* Only the Close button ends it; Escape leaves it open. */
        if (LOWORD(wparam) == IDOK) {
            EndDialog(dlg, 1);
            return 1;
        }
        return 0;
    case WM_CLOSE:
        EndDialog(dlg, 0);
        return 1;
    default:
        return 0;
    }
}

/* wipeguard -s: the Timer Setup dialog by itself, with the period in
 * force filled in; no covering window, no timer, no hook.  The instance's
 * mutex is held meanwhile, so no run starts while the setting changes. */
static void init_common_controls(void);

int run_setup_alone(const char *tail, const char *caller)
{
    setup_alone = 1;
    init_common_controls();
    load_run_period(tail, caller);
    if (DialogBoxParamA(h_instance, MAKEINTRESOURCEA(IDD_TIMER_SETUP), NULL,
                        timer_setup_dlg_proc, 0) == -1)
        TRACE_AS(caller, "DialogBoxParam for Timer Setup failed: ecode %d",
                 (int)GetLastError());
    CloseHandle(app_mutex);
    return 0;
}

/* ---------------------------------------------------------------------- */
/* Start-up and the message loop                                          */
/* ---------------------------------------------------------------------- */

/* comctl32 is loaded here, once the windows are made, rather than with
 * the process: under Wine every DLL loaded before WinMain delays the
 * covering windows.  The call registers the common control classes for the dialogs. */
static void init_common_controls(void)
{
    void (WINAPI *init)(void);
    if (get_system_entry(init, "comctl32.dll", "InitCommonControls"))
        init();
}

/* The main window first, then the secondary ones.  A refused post leaves
 * its window unpainted until the first tick, which fills the field instead;
 * the run itself is not touched. */
static void post_first_repaints(void)
{
    window_api.post_window_message(main_hwnd, WM_REPAINT_SCREEN, 0, 0);
    for (int n = 1; n < num_windows; n++)
        window_api.post_window_message(child_hwnds[n], WM_REPAINT_SCREEN, 0, 0);
}

/* A change of display may add secondary windows to a run that began on
 * one monitor: their class is there before the display is followed (the
 * registration is refused, silently, when init_child_windows made it). */
static void follow_display_from_now(void)
{
    register_covering_class(secondary_class_name, child_wnd_proc);
    start_following_display();
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    os_version.dwOSVersionInfoSize = sizeof os_version;
    if (!GetVersionExA(&os_version)) {
        TRACE("GetVersionEx failed.  Assuming OS version 10 or greater.");
        os_version.dwMajorVersion = 10;
        os_version.dwMinorVersion = 0;
    }
    TRACE("OS version %d.%d", (int)os_version.dwMajorVersion,
          (int)os_version.dwMinorVersion);

    app_mutex = CreateMutexA(NULL, TRUE, "TAL_mutex");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(app_mutex);
        TRACE("CreateMutex failed -- application already running");
        return 0;
    }
    /* From here on the open handle alone marks the running instance. */
    ReleaseMutex(app_mutex);

    /* The window classes need the instance and the drawing objects. */
    h_instance = instance;
    /* The runtime's own cutting of the tail differs between runtimes in
     * how it treats control characters; cut it by one rule here. */
    const char *tail = command_line_tail(GetCommandLineA());
    if (setup_mode_requested(tail))
        return run_setup_alone(tail, __func__);
    make_drawing_objects();

    /* Before any covering window is shown: from the moment one is on the
     * screen, no key may get past it. */
    keep_accessibility_keys_off();
    start_input_hooks();

    holding_windows = 1;
    if (!initialize_app_wnd()) {
        TRACE("init window failed");
        holding_windows = 0;
        end_input_guards();
        return 0;
    }
    if (GetSystemMetrics(SM_CMONITORS) > 1)
        init_child_windows();
    init_common_controls();
    keep_touch_from_shell();

    load_run_period(tail, __func__);

    /* Both before any timer runs, so no tick sees a half-set count. */
    InterlockedExchange(&secs_left, timeout_msec / 1000);
    post_first_repaints();

    start_cleaning_timers(__func__);
    /* Before the windows are shown, so that the thread pumps as soon as
     * one is up. */
    start_staying_in_front();
    follow_display_from_now();
    /* The last step before the pump: see holding_windows. */
    show_held_windows();

    /* Here, not in a helper: the failure's trace line names WinMain. */
    MSG msg;
    for (;;) {
        BOOL got = GetMessageA(&msg, NULL, 0, 0);
        if (got == 0) {
            end_input_guards();
            return (int)msg.wParam;
        }
        if (got == -1) {
            TRACE("GetMessage failed with ecode %d", (int)GetLastError());
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
