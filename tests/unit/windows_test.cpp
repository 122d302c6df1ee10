// The covering windows: where each one goes, which monitors get one, and how
// the two window procedures treat each message, the close requests included.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

#include "main.h"
#include "mm_timer.h"
#include "trace.h"
#include "trace_lines.h"

namespace {

/* ---- Trace lines ---- */

std::vector<std::string> traced;

void record_trace(const char *line) { traced.push_back(line); }

std::vector<std::string> traced_messages()
{
    std::vector<std::string> messages;
    for (const std::string &line : traced)
        messages.push_back(without_line_number(line));
    return messages;
}

std::string place_text(WindowPlace p)
{
    char text[80];
    snprintf(text, sizeof text, "x %d, y %d, width %d, height %d", p.x, p.y,
             p.width, p.height);
    return text;
}

/* ---- Pure computations ---- */

TEST(WindowPlace, IsTheWholeMonitorRectangle)
{
    struct { RECT monitor; WindowPlace expected; } cases[] = {
        { { 0, 0, 1920, 1080 },        { 0, 0, 1920, 1080 } },
        { { 1920, 0, 3200, 1024 },     { 1920, 0, 1280, 1024 } },
        // Left of and above the primary monitor.
        { { -1366, 0, 0, 768 },        { -1366, 0, 1366, 768 } },
        { { 0, -1024, 1280, 0 },       { 0, -1024, 1280, 1024 } },
        { { -800, -600, -160, -120 },  { -800, -600, 640, 480 } },
        // Edges given the wrong way round still give a positive size.
        { { 800, 0, 0, 600 },          { 800, 0, 800, 600 } },
        { { 0, 600, 800, 0 },          { 0, 600, 800, 600 } },
    };
    for (const auto &c : cases) {
        const RECT &m = c.monitor;
        SCOPED_TRACE(testing::Message() << "monitor " << m.left << ", "
                                        << m.top << ", " << m.right << ", "
                                        << m.bottom);
        EXPECT_EQ(place_text(c.expected),
                  place_text(window_place_from_monitor(m)));
    }
}

TEST(BlankCursor, FitsOnlyUpTo32By32)
{
    struct { int width, height, fits; } cases[] = {
        { 32, 32, 1 }, { 16, 16, 1 }, { 32, 16, 1 },
        { 33, 32, 0 }, { 32, 33, 0 }, { 33, 33, 0 },
        { 48, 48, 0 }, { 48, 32, 0 }, { 32, 48, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.fits, blank_cursor_fits(c.width, c.height))
            << c.width << " x " << c.height;
}

/* ---- The enumerations, over invented monitors ---- */

struct FakeMonitor {
    RECT rect;
    bool primary;
    bool query_fails;
};

std::vector<FakeMonitor> monitors;

HMONITOR fake_handle(size_t index) { return (HMONITOR)(UINT_PTR)(0x1000 + index); }

// Answers as GetMonitorInfoA does: the device name only for a record whose
// size says it has room for one.
BOOL fake_read_monitor_info(HMONITOR monitor, MONITORINFOEXA *info)
{
    size_t index = (UINT_PTR)monitor - 0x1000;
    if (index >= monitors.size() || monitors[index].query_fails ||
        (info->cbSize != sizeof(MONITORINFO) &&
         info->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    info->rcMonitor = monitors[index].rect;
    info->rcWork = monitors[index].rect;
    info->dwFlags = monitors[index].primary ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXA))
        snprintf(info->szDevice, sizeof info->szDevice, "\\\\.\\DISPLAY%u",
                 (unsigned)index + 1);
    return TRUE;
}

struct Creation {
    std::string class_name;
    std::string title;
    std::string place;
};

std::vector<Creation> creations;
size_t failing_creation;  // 1-based number of the creation that fails; 0 none

// Plain hidden-until-shown windows of a system class: real handles that
// ShowWindow and IsWindow work on, with nothing of the program's behind them.
HWND fake_create_covering_window(const char *class_name, const char *title,
                                 WindowPlace place)
{
    creations.push_back({ class_name, title ? title : "(null)", place_text(place) });
    if (creations.size() == failing_creation) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return NULL;
    }
    return CreateWindowExA(0, "STATIC", title, WS_POPUP, place.x, place.y,
                           place.width, place.height, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}

// Calls the callback once per monitor, in list order, until it says stop:
// what EnumDisplayMonitors does.  Gives the callback's answers.
std::vector<int> enumerate(MONITORENUMPROC callback)
{
    std::vector<int> answers;
    for (size_t i = 0; i < monitors.size(); i++) {
        RECT rect = monitors[i].rect;
        answers.push_back(callback(fake_handle(i), NULL, &rect, 0));
        if (!answers.back())
            break;
    }
    return answers;
}

std::vector<std::string> titles_created()
{
    std::vector<std::string> titles;
    for (const Creation &c : creations)
        titles.push_back(c.title);
    return titles;
}

class Enumeration : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitors.clear();
        creations.clear();
        failing_creation = 0;
        traced.clear();
        trace_observer = record_trace;
        saved_read = read_monitor_info;
        saved_create = create_covering_window;
        read_monitor_info = fake_read_monitor_info;
        create_covering_window = fake_create_covering_window;
        main_hwnd = NULL;
        memset(child_hwnds, 0, sizeof child_hwnds);
        num_windows = 0;
    }

    void TearDown() override
    {
        trace_observer = nullptr;
        read_monitor_info = saved_read;
        create_covering_window = saved_create;
        if (main_hwnd)
            DestroyWindow(main_hwnd);
        for (HWND hwnd : child_hwnds)
            if (hwnd)
                DestroyWindow(hwnd);
        main_hwnd = NULL;
        memset(child_hwnds, 0, sizeof child_hwnds);
        num_windows = 0;
    }

    BOOL (*saved_read)(HMONITOR, MONITORINFOEXA *);
    HWND (*saved_create)(const char *, const char *, WindowPlace);
};

TEST_F(Enumeration, TwoMonitorsGetTheMainWindowAndWindowOne)
{
    monitors = {
        { { 0, 0, 1920, 1080 }, true, false },
        { { 1920, 0, 3200, 1024 }, false, false },
    };

    EXPECT_EQ(std::vector<int>({ TRUE, TRUE }), enumerate(do_for_primary_monitor));
    ASSERT_TRUE(main_hwnd != NULL);
    EXPECT_TRUE(IsWindowVisible(main_hwnd));
    EXPECT_EQ(1, num_windows);

    EXPECT_EQ(std::vector<int>({ TRUE, TRUE }),
              enumerate(do_for_each_secondary_monitor));
    EXPECT_EQ(2, num_windows);
    ASSERT_TRUE(child_hwnds[1] != NULL);
    EXPECT_TRUE(IsWindowVisible(child_hwnds[1]));

    ASSERT_EQ(2u, creations.size());
    EXPECT_EQ("TalAppClass", creations[0].class_name);
    EXPECT_EQ("TalAppWnd", creations[0].title);
    EXPECT_EQ(place_text({ 0, 0, 1920, 1080 }), creations[0].place);
    EXPECT_EQ("TalChildClass", creations[1].class_name);
    EXPECT_EQ("Monitor 2", creations[1].title);
    EXPECT_EQ(place_text({ 1920, 0, 1280, 1024 }), creations[1].place);

    EXPECT_EQ(std::vector<std::string>({
                  "do_for_primary_monitor: main window on device \\\\.\\DISPLAY1 "
                  "is (0, 0) (1920, 1080)",
                  "do_for_each_secondary_monitor: child window[0] on device "
                  "\\\\.\\DISPLAY2 is (1920, 0) (3200, 1024)",
              }),
              traced_messages());
}

TEST_F(Enumeration, PrimaryEnumeratedSecondStillGetsTheMainWindow)
{
    monitors = {
        { { -1366, 0, 0, 768 }, false, false },
        { { 0, 0, 1920, 1080 }, true, false },
        { { 0, -1024, 1280, 0 }, false, false },
    };

    EXPECT_EQ(std::vector<int>({ TRUE, TRUE, TRUE }),
              enumerate(do_for_primary_monitor));
    EXPECT_EQ(1, num_windows);
    ASSERT_EQ(1u, creations.size());
    EXPECT_EQ(place_text({ 0, 0, 1920, 1080 }), creations[0].place);

    EXPECT_EQ(std::vector<int>({ TRUE, TRUE, TRUE }),
              enumerate(do_for_each_secondary_monitor));
    EXPECT_EQ(3, num_windows);
    EXPECT_TRUE(child_hwnds[1] != NULL);
    EXPECT_TRUE(child_hwnds[2] != NULL);
    EXPECT_EQ(std::vector<std::string>({ "TalAppWnd", "Monitor 2", "Monitor 3" }),
              titles_created());
    ASSERT_EQ(3u, creations.size());
    EXPECT_EQ(place_text({ -1366, 0, 1366, 768 }), creations[1].place);
    EXPECT_EQ(place_text({ 0, -1024, 1280, 1024 }), creations[2].place);

    EXPECT_EQ(std::vector<std::string>({
                  "do_for_primary_monitor: main window on device \\\\.\\DISPLAY2 "
                  "is (0, 0) (1920, 1080)",
                  "do_for_each_secondary_monitor: child window[0] on device "
                  "\\\\.\\DISPLAY1 is (-1366, 0) (0, 768)",
                  "do_for_each_secondary_monitor: child window[1] on device "
                  "\\\\.\\DISPLAY3 is (0, -1024) (1280, 0)",
              }),
              traced_messages());
}

TEST_F(Enumeration, SeventeenMonitorsGiveSixteenWindowsAndTheLastStaysUncovered)
{
    monitors.push_back({ { 0, 0, 1920, 1080 }, true, false });
    for (int i = 1; i <= 16; i++)
        monitors.push_back({ { 1920 * i, 0, 1920 * i + 640, 480 }, false, false });

    enumerate(do_for_primary_monitor);
    traced.clear();
    std::vector<int> answers = enumerate(do_for_each_secondary_monitor);

    // The primary and fifteen secondary monitors go on; the sixteenth
    // secondary monitor ends the enumeration.
    std::vector<int> expected(16, TRUE);
    expected.push_back(FALSE);
    EXPECT_EQ(expected, answers);
    EXPECT_EQ(16, num_windows);

    std::vector<std::string> titles = { "TalAppWnd" };
    for (int n = 2; n <= 16; n++)
        titles.push_back("Monitor " + std::to_string(n));
    EXPECT_EQ(titles, titles_created());

    std::vector<HWND> windows(child_hwnds + 1, child_hwnds + MAX_WINDOWS);
    EXPECT_EQ(windows.end(), std::find(windows.begin(), windows.end(), HWND(NULL)));
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(windows.end(), std::adjacent_find(windows.begin(), windows.end()));

    // One line per window created and none for the full set.
    std::vector<std::string> messages = traced_messages();
    ASSERT_EQ(15u, messages.size());
    EXPECT_EQ("do_for_each_secondary_monitor: child window[14] on device "
              "\\\\.\\DISPLAY16 is (28800, 0) (29440, 480)",
              messages.back());
}

TEST_F(Enumeration, FailedCreationOfWindowThreeKeepsWindowsOneAndTwo)
{
    monitors.push_back({ { 0, 0, 1920, 1080 }, true, false });
    for (int i = 1; i <= 4; i++)
        monitors.push_back({ { 1920 * i, 0, 1920 * i + 800, 600 }, false, false });
    failing_creation = 4;  // the main window, windows 1 and 2, then window 3

    enumerate(do_for_primary_monitor);
    traced.clear();
    EXPECT_EQ(std::vector<int>({ TRUE, TRUE, TRUE, FALSE }),
              enumerate(do_for_each_secondary_monitor));

    EXPECT_EQ(3, num_windows);
    EXPECT_TRUE(IsWindow(child_hwnds[1]));
    EXPECT_TRUE(IsWindow(child_hwnds[2]));
    EXPECT_TRUE(child_hwnds[3] == NULL);
    EXPECT_EQ(4u, creations.size());  // the fourth secondary monitor is not tried
    ASSERT_EQ(3u, traced.size());
    EXPECT_EQ("do_for_each_secondary_monitor: CreateWindowEx for child 2: ecode 1816",
              traced_messages().back());
}

TEST_F(Enumeration, FailedMainWindowEndsTheEnumeration)
{
    monitors = {
        { { 0, 0, 1920, 1080 }, true, false },
        { { 1920, 0, 2720, 600 }, false, false },
    };
    failing_creation = 1;

    EXPECT_EQ(std::vector<int>({ FALSE }), enumerate(do_for_primary_monitor));
    EXPECT_TRUE(main_hwnd == NULL);
    EXPECT_EQ(0, num_windows);
    EXPECT_EQ(std::vector<std::string>({
                  "do_for_primary_monitor: CreateWindowEx for parent: ecode 1816",
              }),
              traced_messages());
}

TEST_F(Enumeration, FailedMonitorQueryEndsEitherEnumeration)
{
    monitors = {
        { { 0, 0, 1920, 1080 }, true, false },
        { { 1920, 0, 2720, 600 }, false, false },
        { { 2720, 0, 3360, 480 }, false, true },
        { { 3360, 0, 4000, 480 }, false, false },
    };

    // The main window's enumeration ends at the failing monitor without a
    // line of its own.
    EXPECT_EQ(std::vector<int>({ TRUE, TRUE, FALSE }),
              enumerate(do_for_primary_monitor));
    EXPECT_EQ(1, num_windows);

    EXPECT_EQ(std::vector<int>({ TRUE, TRUE, FALSE }),
              enumerate(do_for_each_secondary_monitor));
    EXPECT_EQ(2, num_windows);
    EXPECT_TRUE(IsWindow(child_hwnds[1]));
    EXPECT_TRUE(child_hwnds[2] == NULL);
    EXPECT_EQ(2u, creations.size());
    EXPECT_EQ(std::vector<std::string>({
                  "do_for_primary_monitor: main window on device \\\\.\\DISPLAY1 "
                  "is (0, 0) (1920, 1080)",
                  "do_for_each_secondary_monitor: child window[0] on device "
                  "\\\\.\\DISPLAY2 is (1920, 0) (2720, 600)",
                  "do_for_each_secondary_monitor: GetMonitorInfo failed with "
                  "number windows 2.  Ecode: 1461",
              }),
              traced_messages());
}

/* ---- The window procedures, on real windows of both classes ---- */

// What reached the default handling, with the default's answer.
struct Passed {
    HWND hwnd;
    UINT msg;
    LRESULT result;
};

std::vector<Passed> passed;

LRESULT CALLBACK recording_default_proc(HWND hwnd, UINT msg, WPARAM wparam,
                                        LPARAM lparam)
{
    LRESULT result = DefWindowProcA(hwnd, msg, wparam, lparam);
    passed.push_back({ hwnd, msg, result });
    return result;
}

// The outermost handling of msg is recorded last: the default handling of
// one message may send others first (WM_PAINT sends WM_ERASEBKGND).
const Passed *last_passed(HWND hwnd, UINT msg)
{
    for (size_t i = passed.size(); i-- > 0;)
        if (passed[i].hwnd == hwnd && passed[i].msg == msg)
            return &passed[i];
    return nullptr;
}

int pointer_display_count()
{
    int raised = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return raised - 1;
}

// Leaves one monitor that is not the primary, off the visible screen.
BOOL one_secondary_monitor(HMONITOR, MONITORINFOEXA *info)
{
    SetRect(&info->rcMonitor, 1920, 0, 2720, 600);
    info->rcWork = info->rcMonitor;
    info->dwFlags = 0;
    strcpy(info->szDevice, "\\\\.\\DISPLAY2");
    return TRUE;
}

// A layout whose one monitor is not flagged primary gets no main window, and
// start-up must not go on without one: only its close ends a run in order.
TEST_F(Enumeration, NoPrimaryMonitorFailsTheMainWindowsStart)
{
    h_instance = GetModuleHandleA(NULL);
    read_monitor_info = one_secondary_monitor;

    int made = initialize_app_wnd();
    UnregisterClassA("TalAppClass", h_instance);

    EXPECT_EQ(0, made);
    EXPECT_TRUE(main_hwnd == NULL);
    EXPECT_EQ(std::vector<std::string>({
                  "initialize_app_wnd: no monitor is flagged primary",
              }),
              traced_messages());
}

void drop_pending_messages()
{
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE); i++) {
    }
}

// The program's own windows, made as start-up makes them: the main window
// on the real (single) monitor, and one secondary window more through the
// program's enumeration callback, with only its monitor invented.
class ProgramWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        h_instance = GetModuleHandleA(NULL);
        bkgnd_brush = CreateSolidBrush(RGB(236, 236, 236));
        blank_cursor = create_blank_cursor();
        ASSERT_EQ(1, initialize_app_wnd());
        ASSERT_EQ(1, init_child_windows());
        ASSERT_TRUE(main_hwnd != NULL);

        child = num_windows;
        BOOL (*saved_read)(HMONITOR, MONITORINFOEXA *) = read_monitor_info;
        read_monitor_info = one_secondary_monitor;
        BOOL created = do_for_each_secondary_monitor(fake_handle(1), NULL, NULL, 0);
        read_monitor_info = saved_read;
        ASSERT_TRUE(created);
        ASSERT_EQ(child + 1, num_windows);

        passed.clear();
        default_window_proc = recording_default_proc;
    }

    void TearDown() override
    {
        default_window_proc = DefWindowProcA;
        // A WM_COMMAND to the main window starts both timers again.
        stop_mm_timer(TIMEOUT_TIMER);
        stop_mm_timer(TICK_TIMER);
        for (int n = 1; n < num_windows; n++)
            if (IsWindow(child_hwnds[n]))
                DestroyWindow(child_hwnds[n]);
        if (IsWindow(main_hwnd))
            DestroyWindow(main_hwnd);
        drop_pending_messages();
        // Unregistering deletes the class brush, which is bkgnd_brush.
        UnregisterClassA("TalAppClass", h_instance);
        UnregisterClassA("TalChildClass", h_instance);
        if (blank_cursor)
            DestroyCursor(blank_cursor);
        if (splash_bitmap)
            DeleteObject(splash_bitmap);
        bkgnd_brush = NULL;
        blank_cursor = NULL;
        splash_bitmap = NULL;
        main_hwnd = NULL;
        memset(child_hwnds, 0, sizeof child_hwnds);
        num_windows = 0;
        paint_count = 0;
    }

    int child;  // the secondary window's number
};

TEST_F(ProgramWindows, WindowsAreTopmostPopupsOfTheirClassOverTheirMonitor)
{
    struct {
        HWND hwnd;
        const char *class_name, *title;
        RECT monitor;
    } cases[] = {
        { main_hwnd, "TalAppClass", "TalAppWnd", { 0, 0, 1920, 1080 } },
        { child_hwnds[child], "TalChildClass", child_titles[child], { 1920, 0, 2720, 600 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.class_name);
        char text[64];
        GetClassNameA(c.hwnd, text, sizeof text);
        EXPECT_STREQ(c.class_name, text);
        GetWindowTextA(c.hwnd, text, sizeof text);
        EXPECT_STREQ(c.title, text);
        // The platform adds WS_CLIPSIBLINGS to every top-level window.
        EXPECT_EQ((LONG)(WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE),
                  GetWindowLongA(c.hwnd, GWL_STYLE) & ~WS_CLIPSIBLINGS);
        EXPECT_TRUE(GetWindowLongA(c.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
        RECT rect;
        GetWindowRect(c.hwnd, &rect);
        EXPECT_TRUE(EqualRect(&c.monitor, &rect))
            << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom;
        EXPECT_EQ((ULONG_PTR)(CS_DBLCLKS | CS_OWNDC | CS_NOCLOSE),
                  GetClassLongPtrA(c.hwnd, GCL_STYLE));
        EXPECT_EQ((ULONG_PTR)bkgnd_brush, GetClassLongPtrA(c.hwnd, GCLP_HBRBACKGROUND));
        EXPECT_EQ((ULONG_PTR)blank_cursor, GetClassLongPtrA(c.hwnd, GCLP_HCURSOR));
        EXPECT_NE(0u, GetClassLongPtrA(c.hwnd, GCLP_HICON));
        EXPECT_TRUE(GetMenu(c.hwnd) == NULL);
    }
}

enum Outcome {
    SWALLOWED,  // 0, nothing reaches the default handling
    HANDLED,    // 1, nothing reaches the default handling
    PASSED_ON,  // the default handling's own answer
};

TEST_F(ProgramWindows, MessageTableOfBothProcedures)
{
    const LPARAM at = MAKELPARAM(100, 100);
    const LPARAM alt_f4 = 0x203E0001;  // Alt held, scan code of F4
    const WPARAM wheel_turn = MAKEWPARAM(0, WHEEL_DELTA);
    struct {
        const char *name;
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
        Outcome main, secondary;
    } cases[] = {
        { "WM_NCLBUTTONDOWN", WM_NCLBUTTONDOWN, HTCAPTION, at, SWALLOWED, SWALLOWED },
        { "WM_NCLBUTTONDBLCLK", WM_NCLBUTTONDBLCLK, HTCAPTION, at, SWALLOWED, SWALLOWED },
        { "WM_NCRBUTTONDOWN", WM_NCRBUTTONDOWN, HTCAPTION, at, SWALLOWED, SWALLOWED },
        { "WM_NCRBUTTONDBLCLK", WM_NCRBUTTONDBLCLK, HTCAPTION, at, SWALLOWED, SWALLOWED },
        { "WM_NCMBUTTONDOWN", WM_NCMBUTTONDOWN, HTCAPTION, at, SWALLOWED, SWALLOWED },
        { "WM_NCMBUTTONDBLCLK", WM_NCMBUTTONDBLCLK, HTCAPTION, at, SWALLOWED, SWALLOWED },
        { "WM_KEYDOWN", WM_KEYDOWN, 'A', 0x001E0001, SWALLOWED, SWALLOWED },
        { "WM_KEYUP", WM_KEYUP, 'A', (LPARAM)0xC01E0001, SWALLOWED, SWALLOWED },
        { "WM_SYSKEYDOWN Alt+F4", WM_SYSKEYDOWN, VK_F4, alt_f4, SWALLOWED, SWALLOWED },
        { "WM_SYSKEYUP", WM_SYSKEYUP, VK_F4, (LPARAM)0xE03E0001, SWALLOWED, SWALLOWED },
        { "WM_MOUSEMOVE", WM_MOUSEMOVE, 0, at, SWALLOWED, SWALLOWED },
        { "WM_LBUTTONDOWN", WM_LBUTTONDOWN, MK_LBUTTON, at, SWALLOWED, SWALLOWED },
        { "WM_LBUTTONUP", WM_LBUTTONUP, 0, at, SWALLOWED, SWALLOWED },
        { "WM_LBUTTONDBLCLK", WM_LBUTTONDBLCLK, MK_LBUTTON, at, SWALLOWED, SWALLOWED },
        { "WM_RBUTTONDOWN", WM_RBUTTONDOWN, MK_RBUTTON, at, SWALLOWED, SWALLOWED },
        { "WM_RBUTTONUP", WM_RBUTTONUP, 0, at, SWALLOWED, SWALLOWED },
        { "WM_RBUTTONDBLCLK", WM_RBUTTONDBLCLK, MK_RBUTTON, at, SWALLOWED, SWALLOWED },
        { "WM_MBUTTONDOWN", WM_MBUTTONDOWN, MK_MBUTTON, at, SWALLOWED, SWALLOWED },
        { "WM_MBUTTONUP", WM_MBUTTONUP, 0, at, SWALLOWED, SWALLOWED },
        { "WM_MBUTTONDBLCLK", WM_MBUTTONDBLCLK, MK_MBUTTON, at, SWALLOWED, SWALLOWED },

        // Next to the swallowed ranges, and left to the default handling.
        { "WM_NCMOUSEMOVE", WM_NCMOUSEMOVE, HTCAPTION, at, PASSED_ON, PASSED_ON },
        { "WM_NCLBUTTONUP", WM_NCLBUTTONUP, HTCAPTION, at, PASSED_ON, PASSED_ON },
        { "WM_NCRBUTTONUP", WM_NCRBUTTONUP, HTCAPTION, at, PASSED_ON, PASSED_ON },
        { "WM_NCMBUTTONUP", WM_NCMBUTTONUP, HTCAPTION, at, PASSED_ON, PASSED_ON },
        { "WM_NCXBUTTONDOWN", WM_NCXBUTTONDOWN, MAKEWPARAM(HTCAPTION, XBUTTON1), at, PASSED_ON, PASSED_ON },
        { "WM_NCXBUTTONUP", WM_NCXBUTTONUP, MAKEWPARAM(HTCAPTION, XBUTTON1), at, PASSED_ON, PASSED_ON },
        { "WM_NCXBUTTONDBLCLK", WM_NCXBUTTONDBLCLK, MAKEWPARAM(HTCAPTION, XBUTTON1), at, PASSED_ON, PASSED_ON },
        { "WM_CHAR", WM_CHAR, 'a', 0x001E0001, PASSED_ON, PASSED_ON },
        { "WM_DEADCHAR", WM_DEADCHAR, '`', 0x00290001, PASSED_ON, PASSED_ON },
        { "WM_SYSCHAR", WM_SYSCHAR, 'a', 0x001E0001, PASSED_ON, PASSED_ON },
        { "WM_SYSDEADCHAR", WM_SYSDEADCHAR, '`', 0x00290001, PASSED_ON, PASSED_ON },
        { "WM_MOUSEWHEEL", WM_MOUSEWHEEL, wheel_turn, at, PASSED_ON, PASSED_ON },
        { "WM_XBUTTONDOWN", WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON1), at, PASSED_ON, PASSED_ON },
        { "WM_XBUTTONUP", WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), at, PASSED_ON, PASSED_ON },
        { "WM_XBUTTONDBLCLK", WM_XBUTTONDBLCLK, MAKEWPARAM(0, XBUTTON1), at, PASSED_ON, PASSED_ON },
        { "WM_MOUSEHWHEEL", WM_MOUSEHWHEEL, wheel_turn, at, PASSED_ON, PASSED_ON },
        { "WM_TOUCH", WM_TOUCH, 0, 0, PASSED_ON, PASSED_ON },
        { "WM_POINTERDOWN", 0x0246, 0, at, PASSED_ON, PASSED_ON },
        { "WM_SETCURSOR", WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), PASSED_ON, PASSED_ON },
        { "WM_PAINT", WM_PAINT, 0, 0, PASSED_ON, PASSED_ON },
        { "WM_ERASEBKGND", WM_ERASEBKGND, 0, 0, PASSED_ON, PASSED_ON },

        // Command identifier 0 is none of the program's commands.
        { "WM_COMMAND", WM_COMMAND, 0, 0, HANDLED, PASSED_ON },
        { "repaint", WM_REPAINT_SCREEN, 0, 0, HANDLED, HANDLED },
        { "repaint, nonzero parameters", WM_REPAINT_SCREEN, 5, 7, HANDLED, HANDLED },
    };

    struct { const char *name; HWND hwnd; bool is_main; } windows[] = {
        { "main window", main_hwnd, true },
        { "secondary window", child_hwnds[child], false },
    };
    for (const auto &c : cases) {
        for (const auto &w : windows) {
            SCOPED_TRACE(std::string(c.name) + " to the " + w.name);
            Outcome expected = w.is_main ? c.main : c.secondary;
            passed.clear();
            paint_count = 0;  // so that every paint fills and shows in the count
            int count_before = pointer_display_count();

            LRESULT result = SendMessageA(w.hwnd, c.msg, c.wparam, c.lparam);

            int count_after = pointer_display_count();
            bool repaint = c.msg == WM_REPAINT_SCREEN;
            EXPECT_EQ(repaint ? 1 : 0, paint_count) << "paints";
            if (expected == PASSED_ON) {
                const Passed *p = last_passed(w.hwnd, c.msg);
                ASSERT_TRUE(p != nullptr) << "never reached the default handling";
                EXPECT_EQ(p->result, result);
                // The default handling may send further messages, each of
                // which lowers the count once more.
                EXPECT_LT(count_after, count_before) << "pointer display count";
            } else {
                EXPECT_EQ(expected == HANDLED ? 1 : 0, result);
                EXPECT_TRUE(passed.empty()) << passed.size()
                                            << " message(s) reached the default handling";
                EXPECT_EQ(count_before - 1, count_after) << "pointer display count";
            }
        }
    }
}

TEST_F(ProgramWindows, MainWindowCloseTakesDownEverything)
{
    HWND secondary = child_hwnds[child];
    SendMessageA(main_hwnd, WM_REPAINT_SCREEN, 0, 0);  // loads the picture
    HBRUSH brush = bkgnd_brush;
    HCURSOR cursor = blank_cursor;
    HBITMAP picture = splash_bitmap;
    ASSERT_TRUE(brush != NULL);
    ASSERT_TRUE(cursor != NULL);
    ASSERT_TRUE(picture != NULL);

    EXPECT_EQ(1, SendMessageA(main_hwnd, WM_CLOSE, 0, 0));

    EXPECT_FALSE(IsWindow(main_hwnd));
    EXPECT_FALSE(IsWindow(secondary));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
    EXPECT_TRUE(bkgnd_brush == NULL);
    EXPECT_TRUE(blank_cursor == NULL);
    EXPECT_TRUE(splash_bitmap == NULL);
    EXPECT_EQ(0u, GetObjectType(brush)) << "brush still exists";
    EXPECT_EQ(0u, GetObjectType(picture)) << "picture still exists";
    ICONINFO info;
    EXPECT_FALSE(GetIconInfo(cursor, &info)) << "cursor still exists";
}

TEST_F(ProgramWindows, SecondaryWindowCloseDestroysOnlyItself)
{
    HWND secondary = child_hwnds[child];
    MSG msg;

    EXPECT_EQ(1, SendMessageA(secondary, WM_CLOSE, 0, 0));

    EXPECT_FALSE(IsWindow(secondary));
    EXPECT_TRUE(IsWindow(main_hwnd));
    ASSERT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
    EXPECT_EQ((DWORD)OBJ_BRUSH, GetObjectType(bkgnd_brush));
    ICONINFO info;
    EXPECT_TRUE(GetIconInfo(blank_cursor, &info));

    // The main window's own destruction posts the quit message as well.
    EXPECT_EQ(1, SendMessageA(main_hwnd, WM_CLOSE, 0, 0));
    EXPECT_FALSE(IsWindow(main_hwnd));
    ASSERT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
}

// Pumps what is queued for this thread, as the message loop would, and
// tells whether the quit message arrived meanwhile.
bool pump_until_idle()
{
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE); i++) {
        if (msg.message == WM_QUIT)
            return true;
        DispatchMessageA(&msg);
    }
    return false;
}

// The expiry posts its close requests from the timer thread, the secondary
// windows first; the user-interface thread may handle those and find its
// queue empty before the main window's request has been posted. The loop
// must not end then: only the main window's close saves the setting.
// (Runs last in this file: the expiry leaves its mark for the process.)
TEST_F(ProgramWindows, ExpiryEndsTheLoopOnlyThroughTheMainWindowsClose)
{
    HWND main_window = main_hwnd;
    HWND secondary = child_hwnds[child];
    drop_pending_messages();

    // The main window's request not posted yet: stand in a handle that is
    // no window, so the expiry's post to it goes nowhere.
    main_hwnd = (HWND)(ULONG_PTR)0xDEAD0;
    timeout_expired(0);
    main_hwnd = main_window;

    EXPECT_FALSE(pump_until_idle()) << "the loop would have ended before the save";
    EXPECT_FALSE(IsWindow(secondary)) << "the secondary window took its close";
    EXPECT_TRUE(IsWindow(main_hwnd));

    PostMessageA(main_hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(pump_until_idle()) << "the main window's close ends the loop";
    EXPECT_FALSE(IsWindow(main_hwnd));
}

}  // namespace
