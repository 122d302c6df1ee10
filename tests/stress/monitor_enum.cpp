/*
 * Many monitors as a computation: more monitors than an X server can give
 * (17, with the primary first, in the middle and last), run through the
 * program's own initialize_app_wnd and init_child_windows.  The monitor
 * queries and the window creation go through the program's seams
 * (window_api's read_monitor_info and create_covering_window); the
 * enumeration itself is this program's, put in place of EnumDisplayMonitors in the import table,
 * and it stops when a callback answers 0 as the real one does (checked
 * against the real one first).
 *
 *   monitor_enum
 *
 * Checks per layout: one window per monitor up to sixteen, titled
 * "TalAppWnd" and "Monitor 2" to "Monitor 16", each on its monitor's
 * rectangle; the monitors after the set is full stay uncovered; the trace
 * is exactly the window lines and, when the set was full, "enumDisplayMonitors
 * failed".  Prints "size: ..." and "lost: ..." lines for the stress table;
 * exits 1 when anything was lost.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "covering_window.h"
#include "main.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"

/* ---- the monitors ---- */

struct Monitor {
    RECT rect;
    int primary;
};

static std::vector<Monitor> monitors;

static HMONITOR handle_of(size_t index) { return (HMONITOR)(UINT_PTR)(0x1000 + index); }

static BOOL fake_read_monitor_info(HMONITOR monitor, MONITORINFOEXA *info)
{
    size_t index = (UINT_PTR)monitor - 0x1000;
    if (index >= monitors.size() || info->cbSize != sizeof(MONITORINFOEXA)) {
        SetLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    info->rcMonitor = monitors[index].rect;
    info->rcWork = monitors[index].rect;
    info->dwFlags = monitors[index].primary ? MONITORINFOF_PRIMARY : 0;
    snprintf(info->szDevice, sizeof info->szDevice, "\\\\.\\DISPLAY%u",
             (unsigned)index + 1);
    return TRUE;
}

static BOOL WINAPI fake_enum_display_monitors(HDC dc, LPCRECT, MONITORENUMPROC proc,
                                              LPARAM data)
{
    for (size_t i = 0; i < monitors.size(); i++) {
        RECT r = monitors[i].rect;
        if (!proc(handle_of(i), dc, &r, data))
            return FALSE;
    }
    return TRUE;
}

/* The import-table slot that the program's objects call EnumDisplayMonitors
 * through. */
extern "C" void *enum_display_monitors_slot __asm__("__imp__EnumDisplayMonitors@16");

static int put_in_import_table(void *function)
{
    DWORD old;
    if (!VirtualProtect(&enum_display_monitors_slot, sizeof(void *),
                        PAGE_READWRITE, &old))
        return 0;
    enum_display_monitors_slot = function;
    VirtualProtect(&enum_display_monitors_slot, sizeof(void *), old, &old);
    return 1;
}

/* ---- the windows ---- */

struct Creation {
    std::string class_name, title;
    WindowPlace place;
};

static std::vector<Creation> creations;
static std::vector<HWND> created;

/* Plain windows of a system class: real handles that ShowWindow works on,
 * with nothing of the program's behind them. */
static HWND recording_create(const char *class_name, const char *title,
                             WindowPlace place)
{
    creations.push_back({ class_name, title ? title : "(null)", place });
    HWND hwnd = CreateWindowExA(0, "STATIC", title, WS_POPUP, place.x, place.y,
                                place.width, place.height, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
    created.push_back(hwnd);
    return hwnd;
}

static std::vector<std::string> traced;

static void record(const char *line)
{
    /* "[main.cpp, f(), line N] text" becomes "f: text" */
    std::string s = line;
    size_t f = s.find("(), line "), p = s.find("] ");
    if (s.compare(0, 11, "[main.cpp, ") == 0 && f != std::string::npos &&
        p != std::string::npos && p > f)
        s = s.substr(11, f - 11) + ": " + s.substr(p + 2);
    traced.push_back(s);
}

/* ---- one layout ---- */

static int failures;

static void fail(const char *layout, const std::string &what,
                 const std::string &expected, const std::string &actual)
{
    failures++;
    printf("  %s: %s:\n    expected %s\n    actual   %s\n", layout,
           what.c_str(), expected.c_str(), actual.c_str());
}

static std::string rect_text(RECT r)
{
    char t[64];
    snprintf(t, sizeof t, "(%ld, %ld) (%ld, %ld)", r.left, r.top, r.right, r.bottom);
    return t;
}

static std::string place_text(WindowPlace p)
{
    char t[64];
    snprintf(t, sizeof t, "%d,%d %dx%d", p.x, p.y, p.width, p.height);
    return t;
}

static std::string lines_text(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += "\n      " + l;
    return s.empty() ? "(none)" : s;
}

/* Runs start-up's two enumerations over count monitors, the primary at
 * primary_at, and checks the result. */
static void run_layout(const char *name, size_t count, size_t primary_at)
{
    monitors.clear();
    for (size_t i = 0; i < count; i++) {
        /* Side by side, every one a different size. */
        LONG w = 640 + 16 * (LONG)i, h = 480 + 8 * (LONG)i;
        LONG x = 0;
        for (size_t j = 0; j < i; j++)
            x += 640 + 16 * (LONG)j;
        monitors.push_back({ { x, 0, x + w, h }, i == primary_at });
    }
    creations.clear();
    traced.clear();
    main_hwnd = NULL;
    memset(child_hwnds, 0, sizeof child_hwnds);
    num_windows = 0;

    int app = initialize_app_wnd();
    int children = init_child_windows();

    /* The expected windows: the primary's first, then the others in
     * enumeration order until sixteen windows are up. */
    std::vector<size_t> covered = { primary_at };
    for (size_t i = 0; i < count && covered.size() < MAX_WINDOWS; i++)
        if (i != primary_at)
            covered.push_back(i);
    int full = count > MAX_WINDOWS;

    std::vector<std::string> want_lines;
    char line[160];
    for (size_t n = 0; n < covered.size(); n++) {
        const Monitor &m = monitors[covered[n]];
        if (n == 0)
            snprintf(line, sizeof line,
                     "do_for_primary_monitor: main window on device "
                     "\\\\.\\DISPLAY%u is %s", (unsigned)covered[n] + 1,
                     rect_text(m.rect).c_str());
        else
            snprintf(line, sizeof line,
                     "do_for_each_secondary_monitor: child window[%u] on device "
                     "\\\\.\\DISPLAY%u is %s", (unsigned)n - 1,
                     (unsigned)covered[n] + 1, rect_text(m.rect).c_str());
        want_lines.push_back(line);
    }
    if (full)
        want_lines.push_back("init_child_windows: enumDisplayMonitors failed");

    if (app != 1)
        fail(name, "initialize_app_wnd", "1", std::to_string(app));
    if (children != (full ? 0 : 1))
        fail(name, "init_child_windows", full ? "0" : "1", std::to_string(children));
    if (num_windows != (int)covered.size())
        fail(name, "num_windows", std::to_string(covered.size()),
             std::to_string(num_windows));
    if (traced != want_lines)
        fail(name, "trace", lines_text(want_lines), lines_text(traced));
    if (creations.size() != covered.size())
        fail(name, "windows created", std::to_string(covered.size()),
             std::to_string(creations.size()));
    for (size_t n = 0; n < creations.size() && n < covered.size(); n++) {
        std::string want_title = n == 0 ? "TalAppWnd" : "Monitor " + std::to_string(n + 1);
        std::string want_class = n == 0 ? "TalAppClass" : "TalChildClass";
        std::string want_place =
            place_text(window_place_from_monitor(monitors[covered[n]].rect));
        std::string got = creations[n].class_name + " \"" + creations[n].title +
                          "\" " + place_text(creations[n].place);
        std::string want = want_class + " \"" + want_title + "\" " + want_place;
        if (got != want)
            fail(name, "window " + std::to_string(n), want, got);
        HWND hwnd = n == 0 ? main_hwnd : child_hwnds[n];
        if (!hwnd || !IsWindowVisible(hwnd))
            fail(name, "window " + std::to_string(n) + " shown", "visible",
                 hwnd ? "hidden" : "no handle");
    }
    std::string uncovered;
    for (size_t i = 0; i < count; i++) {
        int is_covered = 0;
        for (size_t c : covered)
            is_covered |= c == i;
        if (!is_covered)
            uncovered += " DISPLAY" + std::to_string(i + 1);
    }
    printf("%s: %d windows, uncovered:%s\n", name, num_windows,
           uncovered.empty() ? " none" : uncovered.c_str());

    for (HWND hwnd : created)
        if (hwnd)
            DestroyWindow(hwnd);
    created.clear();
    /* Start-up registers both classes; the next layout starts up again. */
    UnregisterClassA("TalAppClass", h_instance);
    UnregisterClassA("TalChildClass", h_instance);
}

/* The real enumeration must stop at a callback's 0 and report it, or the
 * stand-in above would not be telling the program what the system does. */
static BOOL CALLBACK stop_at_once(HMONITOR, HDC, LPRECT, LPARAM data)
{
    ++*(int *)data;
    return FALSE;
}

int main()
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    int calls = 0;
    BOOL real = EnumDisplayMonitors(NULL, NULL, stop_at_once, (LPARAM)&calls);
    printf("real EnumDisplayMonitors, callback answering 0: returns %d after %d "
           "call(s)\n", (int)real, calls);
    if (real || calls != 1)
        fail("the real enumeration", "result and calls", "0 after 1",
             std::to_string(real) + " after " + std::to_string(calls));

    h_instance = GetModuleHandleA(NULL);
    window_api.read_monitor_info = fake_read_monitor_info;
    window_api.create_covering_window = recording_create;
    trace_observer = record;
    if (!put_in_import_table((void *)fake_enum_display_monitors)) {
        printf("lost: the import table could not be changed (%lu)\n", GetLastError());
        return 1;
    }

    run_layout("17 monitors, primary first", 17, 0);
    run_layout("17 monitors, primary 9th", 17, 8);
    run_layout("17 monitors, primary last", 17, 16);
    run_layout("16 monitors, primary last", 16, 15);
    run_layout("20 monitors, primary 2nd", 20, 1);

    printf("size: 5 layouts of 16-20 monitors\n");
    if (!failures) {
        printf("lost: nothing\n");
        return 0;
    }
    printf("lost: %d mismatch(es)\n", failures);
    return 1;
}
