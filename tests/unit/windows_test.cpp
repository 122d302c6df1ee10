// The covering windows: where each one goes, which monitors get one, and how
// the two window procedures treat each message, the close requests included.
#include <gtest/gtest.h>

#include <windows.h>
#include <propsys.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "countdown.h"
#include "covering_window.h"
#include "main.h"
#include "mm_timer.h"
#include "screen.h"
#include "touch.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"
#include "unit_support.h"

namespace {

std::string place_text(WindowPlace p)
{
    char text[80];
    snprintf(text, sizeof text, "x %d, y %d, width %d, height %d", p.x, p.y,
             p.width, p.height);
    return text;
}

/* ---- Pure computations ---- */

// A covering window takes the whole monitor rectangle.
TEST(WindowPlace, WholeMonitor)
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

// The blank cursor fits only system cursors up to 32 x 32.
TEST(BlankCursor, Fits)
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
        start_trace_recording();
        main_hwnd = NULL;
        memset(child_hwnds, 0, sizeof child_hwnds);
        num_windows = 0;
    }

    void TearDown() override
    {
        stop_trace_recording();
        if (main_hwnd)
            DestroyWindow(main_hwnd);
        for (HWND hwnd : child_hwnds)
            if (hwnd)
                DestroyWindow(hwnd);
        main_hwnd = NULL;
        memset(child_hwnds, 0, sizeof child_hwnds);
        num_windows = 0;
    }

    ScopedSwap<decltype(window_api.read_monitor_info)> read_entry{
        window_api.read_monitor_info, fake_read_monitor_info};
    ScopedSwap<decltype(window_api.create_covering_window)> create_entry{
        window_api.create_covering_window, fake_create_covering_window};
};

// Two monitors get the main window and window 1.
TEST_F(Enumeration, TwoMonitors)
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
              without_line_numbers(traced));
}

// A primary monitor enumerated second still gets the main window.
TEST_F(Enumeration, PrimarySecond)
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
              without_line_numbers(traced));
}

// Seventeen monitors give sixteen windows; the last monitor stays uncovered.
TEST_F(Enumeration, SeventeenMonitors)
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
    std::vector<std::string> messages = without_line_numbers(traced);
    ASSERT_EQ(15u, messages.size());
    EXPECT_EQ("do_for_each_secondary_monitor: child window[14] on device "
              "\\\\.\\DISPLAY16 is (28800, 0) (29440, 480)",
              messages.back());
}

// A failed creation of window 3 keeps windows 1 and 2.
TEST_F(Enumeration, WindowThreeFails)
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
              without_line_numbers(traced).back());
}

// A main window that cannot be created ends the enumeration.
TEST_F(Enumeration, MainWindowFails)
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
              without_line_numbers(traced));
}

// A failed monitor query ends either enumeration.
TEST_F(Enumeration, MonitorQueryFails)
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
              without_line_numbers(traced));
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
TEST_F(Enumeration, NoPrimaryMonitor)
{
    h_instance = GetModuleHandleA(NULL);
    ScopedSwap read(window_api.read_monitor_info, one_secondary_monitor);

    int made = initialize_app_wnd();
    UnregisterClassA("TalAppClass", h_instance);

    EXPECT_EQ(0, made);
    EXPECT_TRUE(main_hwnd == NULL);
    EXPECT_EQ(std::vector<std::string>({
                  "initialize_app_wnd: no monitor is flagged primary",
              }),
              without_line_numbers(traced));
}

// The program's own windows, made as start-up makes them: the main window
// on the real (single) monitor, and one secondary window more through the
// program's enumeration callback, with only its monitor invented.
class ProgramWindows : public ProgramWindowsTest {
protected:
    void SetUp() override
    {
        ProgramWindowsTest::SetUp();
        ASSERT_EQ(1, initialize_app_wnd());
        ASSERT_EQ(1, init_child_windows());
        ASSERT_TRUE(main_hwnd != NULL);

        child = num_windows;
        {
            ScopedSwap read(window_api.read_monitor_info, one_secondary_monitor);
            ASSERT_TRUE(do_for_each_secondary_monitor(fake_handle(1), NULL, NULL, 0));
        }
        ASSERT_EQ(child + 1, num_windows);
        passed.clear();
    }

    void TearDown() override
    {
        // A WM_COMMAND to the main window starts both timers again.
        stop_mm_timer(TIMEOUT_TIMER);
        stop_mm_timer(TICK_TIMER);
        ProgramWindowsTest::TearDown();
    }

    int child;  // the secondary window's number
    // What reaches the default handling is recorded in passed.
    ScopedSwap<WNDPROC> default_entry{window_api.default_window_proc, recording_default_proc};
};

// Both windows are topmost popups of their class over their monitor.
TEST_F(ProgramWindows, Styles)
{
    struct {
        HWND hwnd;
        const char *class_name, *title;
        RECT monitor;
    } cases[] = {
        { main_hwnd, "TalAppClass", "TalAppWnd", { 0, 0, 1920, 1080 } },
        { child_hwnds[child], "TalChildClass", secondary_titles[child], { 1920, 0, 2720, 600 } },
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

// What each procedure does with each message.
TEST_F(ProgramWindows, Messages)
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

// The main window's close takes down everything.
TEST_F(ProgramWindows, MainWindowClose)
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

// A secondary window's close destroys only itself.
TEST_F(ProgramWindows, SecondaryWindowClose)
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

/* ---- Touch settings, through the system entry finder ---- */

// Everything the fake system entries were asked, one line a call, in order;
// the destruction hook below adds a line of its own.
std::vector<std::string> touch_calls;

std::string window_name(HWND hwnd)
{
    if (hwnd && hwnd == main_hwnd)
        return "main";
    for (int n = 1; n < MAX_WINDOWS; n++)
        if (hwnd && hwnd == child_hwnds[n])
            return "child " + std::to_string(n);
    return "unknown window";
}

std::string guid_text(const GUID &g)
{
    char text[64];
    snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             (unsigned long)g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
             g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// What the documentation gives, written out here rather than taken from
// the program: IPropertyStore, System.EdgeGesture.DisableTouchWhenFullscreen
// and the tablet flags (press-and-hold 0x1, pen tap 0x8, pen barrel 0x10,
// flicks 0x10000, flick fallback keys 0x100000).  The fakes name the first
// two in what they record, and give any other id as it is.
const char property_store_iid[] = "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}";
const char edge_gesture_key[] = "{32CE38B2-2C9A-41B1-9BC5-B3784394AA44} 2";
const ULONG_PTR tablet_flags = 0x00110019;
const char tablet_property_name[] = "MicrosoftTabletPenServiceProperty";

std::string iid_name(REFIID iid)
{
    std::string text = guid_text(iid);
    return text == property_store_iid ? "IPropertyStore" : text;
}

std::string key_name(REFPROPERTYKEY key)
{
    std::string text = guid_text(key.fmtid) + " " + std::to_string(key.pid);
    return text == edge_gesture_key ? "DisableTouchWhenFullscreen" : text;
}

// How the fakes answer, per table row.
BOOL feedback_answer;
HRESULT store_answer;
HRESULT set_value_answer;

BOOL WINAPI fake_set_window_feedback(HWND hwnd, int type, DWORD flags, UINT32 size,
                                     const void *config)
{
    char text[160];
    snprintf(text, sizeof text, "feedback %s type %d flags %lu size %u value %d",
             window_name(hwnd).c_str(), type, (unsigned long)flags, (unsigned)size,
             config && size == sizeof(BOOL) ? *(const BOOL *)config : -1);
    touch_calls.push_back(text);
    if (!feedback_answer)
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return feedback_answer;
}

// The window's property store as the shell hands it out: it records what
// is set on it and its release.
struct RecordingStore : IPropertyStore {
    HWND hwnd;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = NULL;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        touch_calls.push_back("release " + window_name(hwnd));
        return 1;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override
    {
        std::string text = "set " + window_name(hwnd) + " " + key_name(key);
        if (value.vt == VT_BOOL)
            text += " VT_BOOL " + std::to_string(value.boolVal);
        else if (value.vt == VT_EMPTY)
            text += " VT_EMPTY";
        else
            text += " type " + std::to_string(value.vt);
        touch_calls.push_back(text);
        return set_value_answer;
    }
    HRESULT STDMETHODCALLTYPE Commit() override
    {
        touch_calls.push_back("commit " + window_name(hwnd));
        return S_OK;
    }
};

RecordingStore recording_store;

HRESULT WINAPI fake_get_property_store(HWND hwnd, REFIID iid, void **out)
{
    touch_calls.push_back("store " + window_name(hwnd) + " " + iid_name(iid));
    *out = NULL;
    if (FAILED(store_answer))
        return store_answer;
    recording_store.hwnd = hwnd;
    *out = static_cast<IPropertyStore *>(&recording_store);
    return S_OK;
}

// Which of the two entries the system has, per table row.
bool has_feedback_entry, has_store_entry;
std::vector<std::string> entries_asked;

FARPROC fake_find_system_entry(const char *dll, const char *name)
{
    entries_asked.push_back(std::string(dll) + " " + name);
    if (has_feedback_entry && strcmp(dll, "user32.dll") == 0 &&
        strcmp(name, "SetWindowFeedbackSetting") == 0)
        return (FARPROC)(void *)fake_set_window_feedback;
    if (has_store_entry && strcmp(dll, "shell32.dll") == 0 &&
        strcmp(name, "SHGetPropertyStoreForWindow") == 0)
        return (FARPROC)(void *)fake_get_property_store;
    return NULL;
}

/* The calls keep_touch_from_shell makes, one table per system.  Each window
 * gets the five touch visualizations turned off (contact, tap, double tap,
 * press-and-hold, right tap; each a BOOL FALSE) where the system has
 * SetWindowFeedbackSetting, then the edge-gesture switch set through its
 * property store where the system has SHGetPropertyStoreForWindow; the main
 * window first, then the secondary ones in their order. */

// One window; both entries there (Windows 8 and later).
static const char *const touch_one_window_seq[] = {
    "feedback main type 1 flags 0 size 4 value 0",
    "feedback main type 7 flags 0 size 4 value 0",
    "feedback main type 8 flags 0 size 4 value 0",
    "feedback main type 9 flags 0 size 4 value 0",
    "feedback main type 10 flags 0 size 4 value 0",
    "store main IPropertyStore",
    "set main DisableTouchWhenFullscreen VT_BOOL -1",
    "release main",
    NULL
};

// Three windows; both entries there.  What the calls answer (a refused
// feedback, a refused value) changes nothing of what is asked.
static const char *const touch_three_windows_seq[] = {
    "feedback main type 1 flags 0 size 4 value 0",
    "feedback main type 7 flags 0 size 4 value 0",
    "feedback main type 8 flags 0 size 4 value 0",
    "feedback main type 9 flags 0 size 4 value 0",
    "feedback main type 10 flags 0 size 4 value 0",
    "store main IPropertyStore",
    "set main DisableTouchWhenFullscreen VT_BOOL -1",
    "release main",
    "feedback child 1 type 1 flags 0 size 4 value 0",
    "feedback child 1 type 7 flags 0 size 4 value 0",
    "feedback child 1 type 8 flags 0 size 4 value 0",
    "feedback child 1 type 9 flags 0 size 4 value 0",
    "feedback child 1 type 10 flags 0 size 4 value 0",
    "store child 1 IPropertyStore",
    "set child 1 DisableTouchWhenFullscreen VT_BOOL -1",
    "release child 1",
    "feedback child 2 type 1 flags 0 size 4 value 0",
    "feedback child 2 type 7 flags 0 size 4 value 0",
    "feedback child 2 type 8 flags 0 size 4 value 0",
    "feedback child 2 type 9 flags 0 size 4 value 0",
    "feedback child 2 type 10 flags 0 size 4 value 0",
    "store child 2 IPropertyStore",
    "set child 2 DisableTouchWhenFullscreen VT_BOOL -1",
    "release child 2",
    NULL
};

// Three windows; no SetWindowFeedbackSetting (Windows 7, Wine).
static const char *const touch_no_feedback_seq[] = {
    "store main IPropertyStore",
    "set main DisableTouchWhenFullscreen VT_BOOL -1",
    "release main",
    "store child 1 IPropertyStore",
    "set child 1 DisableTouchWhenFullscreen VT_BOOL -1",
    "release child 1",
    "store child 2 IPropertyStore",
    "set child 2 DisableTouchWhenFullscreen VT_BOOL -1",
    "release child 2",
    NULL
};

// Three windows; no SHGetPropertyStoreForWindow.
static const char *const touch_no_store_entry_seq[] = {
    "feedback main type 1 flags 0 size 4 value 0",
    "feedback main type 7 flags 0 size 4 value 0",
    "feedback main type 8 flags 0 size 4 value 0",
    "feedback main type 9 flags 0 size 4 value 0",
    "feedback main type 10 flags 0 size 4 value 0",
    "feedback child 1 type 1 flags 0 size 4 value 0",
    "feedback child 1 type 7 flags 0 size 4 value 0",
    "feedback child 1 type 8 flags 0 size 4 value 0",
    "feedback child 1 type 9 flags 0 size 4 value 0",
    "feedback child 1 type 10 flags 0 size 4 value 0",
    "feedback child 2 type 1 flags 0 size 4 value 0",
    "feedback child 2 type 7 flags 0 size 4 value 0",
    "feedback child 2 type 8 flags 0 size 4 value 0",
    "feedback child 2 type 9 flags 0 size 4 value 0",
    "feedback child 2 type 10 flags 0 size 4 value 0",
    NULL
};

// Three windows; the shell has the entry but gives no store: nothing is
// set and nothing released.
static const char *const touch_store_refused_seq[] = {
    "feedback main type 1 flags 0 size 4 value 0",
    "feedback main type 7 flags 0 size 4 value 0",
    "feedback main type 8 flags 0 size 4 value 0",
    "feedback main type 9 flags 0 size 4 value 0",
    "feedback main type 10 flags 0 size 4 value 0",
    "store main IPropertyStore",
    "feedback child 1 type 1 flags 0 size 4 value 0",
    "feedback child 1 type 7 flags 0 size 4 value 0",
    "feedback child 1 type 8 flags 0 size 4 value 0",
    "feedback child 1 type 9 flags 0 size 4 value 0",
    "feedback child 1 type 10 flags 0 size 4 value 0",
    "store child 1 IPropertyStore",
    "feedback child 2 type 1 flags 0 size 4 value 0",
    "feedback child 2 type 7 flags 0 size 4 value 0",
    "feedback child 2 type 8 flags 0 size 4 value 0",
    "feedback child 2 type 9 flags 0 size 4 value 0",
    "feedback child 2 type 10 flags 0 size 4 value 0",
    "store child 2 IPropertyStore",
    NULL
};

// Neither entry: only the tablet property, which is no call to an entry.
static const char *const touch_no_entries_seq[] = { NULL };

struct TouchSystem {
    const char *name;  // the row's name in the test listing
    int windows;
    bool feedback_entry, store_entry;
    BOOL feedback_answer;
    HRESULT store_answer, set_value_answer;
    const char *const *expected;
};

void PrintTo(const TouchSystem &row, std::ostream *os) { *os << row.name; }

const TouchSystem touch_systems[] = {
    { "OneWindow", 1, true, true, TRUE, S_OK, S_OK, touch_one_window_seq },
    { "ThreeWindows", 3, true, true, TRUE, S_OK, S_OK, touch_three_windows_seq },
    { "NoFeedbackEntry", 3, false, true, TRUE, S_OK, S_OK, touch_no_feedback_seq },
    { "NoShellEntry", 3, true, false, TRUE, S_OK, S_OK, touch_no_store_entry_seq },
    { "NeitherEntryOneWindow", 1, false, false, TRUE, S_OK, S_OK, touch_no_entries_seq },
    { "NeitherEntry", 3, false, false, TRUE, S_OK, S_OK, touch_no_entries_seq },
    { "FeedbackRefused", 3, true, true, FALSE, S_OK, S_OK, touch_three_windows_seq },
    { "StoreNotImplemented", 3, true, true, TRUE, E_NOTIMPL, S_OK, touch_store_refused_seq },
    { "ValueRefused", 3, true, true, TRUE, S_OK, E_FAIL, touch_three_windows_seq },
};

// One row: the windows as start-up makes them, over invented monitors, and
// the system's entries as the row has them.
class TouchSettings : public Enumeration,
                      public ::testing::WithParamInterface<TouchSystem> {
protected:
    void SetUp() override
    {
        Enumeration::SetUp();
        touch_calls.clear();
        entries_asked.clear();
        const TouchSystem &row = GetParam();
        has_feedback_entry = row.feedback_entry;
        has_store_entry = row.store_entry;
        feedback_answer = row.feedback_answer;
        store_answer = row.store_answer;
        set_value_answer = row.set_value_answer;
    }

    // The main window and count - 1 secondary windows, with nothing traced
    // meanwhile kept.
    void cover(int count)
    {
        monitors.push_back({ { 0, 0, 1920, 1080 }, true, false });
        for (int i = 1; i < count; i++)
            monitors.push_back({ { 1920 * i, 0, 1920 * i + 800, 600 }, false, false });
        enumerate(do_for_primary_monitor);
        enumerate(do_for_each_secondary_monitor);
        ASSERT_EQ(count, num_windows);
        traced.clear();
    }

    ScopedSwap<decltype(window_api.find_system_entry)> find_entry{
        window_api.find_system_entry, fake_find_system_entry};
};

// Every window gets each setting the system has, and nothing is traced.
TEST_P(TouchSettings, Systems)
{
    const TouchSystem &row = GetParam();
    cover(row.windows);

    keep_touch_from_shell();

    EXPECT_TRUE(same_lines(lines_of(row.expected), touch_calls));
    EXPECT_TRUE(same_lines({ "user32.dll SetWindowFeedbackSetting",
                             "shell32.dll SHGetPropertyStoreForWindow" },
                           entries_asked));
    EXPECT_TRUE(same_lines({}, without_line_numbers(traced)));

    // The tablet property needs no entry of its own: every window has it,
    // whatever else the system lacks, and the set is as it was.
    EXPECT_EQ(row.windows, num_windows);
    for (int n = 0; n < row.windows; n++) {
        HWND hwnd = n == 0 ? main_hwnd : child_hwnds[n];
        SCOPED_TRACE(window_name(hwnd));
        EXPECT_TRUE(IsWindowVisible(hwnd));
        EXPECT_EQ(tablet_flags, (ULONG_PTR)GetPropA(hwnd, tablet_property_name));
    }
}

INSTANTIATE_TEST_SUITE_P(EachSystem, TouchSettings, ::testing::ValuesIn(touch_systems),
                         [](const ::testing::TestParamInfo<TouchSystem> &info) {
                             return std::string(info.param.name);
                         });

// Records, as each covering window is finally destroyed, whether its tablet
// property is still there: by then it must have been removed.  (The
// platform's own helper windows go down with them and are left out.)
LRESULT CALLBACK note_final_destruction(int code, WPARAM wparam, LPARAM lparam)
{
    const CWPSTRUCT *call = (const CWPSTRUCT *)lparam;
    if (code == HC_ACTION && call->message == WM_NCDESTROY &&
        window_name(call->hwnd) != "unknown window")
        touch_calls.push_back("gone " + window_name(call->hwnd) + ", tablet property " +
                              (GetPropA(call->hwnd, tablet_property_name) ? "left" : "removed"));
    return CallNextHookEx(NULL, code, wparam, lparam);
}

// The main window's close, which takes the secondary window down first:
// each window gives its edge-gesture value back to empty, as the shell asks,
// and its tablet property is gone before the window is.
static const char *const touch_release_seq[] = {
    "store child 1 IPropertyStore",
    "set child 1 DisableTouchWhenFullscreen VT_EMPTY",
    "release child 1",
    "gone child 1, tablet property removed",
    "store main IPropertyStore",
    "set main DisableTouchWhenFullscreen VT_EMPTY",
    "release main",
    "gone main, tablet property removed",
    NULL
};

TEST_F(ProgramWindows, TouchSettingsGivenBack)
{
    ASSERT_EQ(1, child) << "the test display has one monitor";
    has_feedback_entry = has_store_entry = true;
    feedback_answer = TRUE;
    store_answer = set_value_answer = S_OK;
    {
        ScopedSwap find(window_api.find_system_entry, fake_find_system_entry);
        keep_touch_from_shell();
    }
    ASSERT_EQ(tablet_flags, (ULONG_PTR)GetPropA(child_hwnds[child], tablet_property_name));
    ASSERT_EQ(tablet_flags, (ULONG_PTR)GetPropA(main_hwnd, tablet_property_name));

    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, note_final_destruction, NULL,
                                   GetCurrentThreadId());
    ASSERT_TRUE(hook != NULL);
    touch_calls.clear();
    SendMessageA(main_hwnd, WM_CLOSE, 0, 0);
    UnhookWindowsHookEx(hook);

    EXPECT_TRUE(same_lines(lines_of(touch_release_seq), touch_calls));
    flush_events();
}

/* ---- Posts, through the window seam ---- */

// Every post the seam was asked for, one line each, and whether it takes
// them (a refusal is what a full queue answers).
Lines posts;
BOOL posts_taken;

BOOL WINAPI recording_post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    posts.push_back(window_name(hwnd) + " " +
                    (msg == WM_CLOSE ? "WM_CLOSE" :
                     msg == WM_REPAINT_SCREEN ? "repaint" : std::to_string(msg)));
    if (!posts_taken) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return PostMessageA(hwnd, msg, wparam, lparam);
}

// The exit command (203) asks the main window to close through the seam.
static const char *const exit_command_seq[] = {
    "main WM_CLOSE",
    NULL
};

// Refused, the exit command leaves the run as it was, its period started
// again in full, so the run still ends by its timeout; taken, it ends the
// run.
TEST_F(ProgramWindows, ExitCommand)
{
    ScopedSwap post(window_api.post_window_message, recording_post);
    posts.clear();
    posts_taken = FALSE;

    SendMessageA(main_hwnd, WM_COMMAND, 203, 0);

    EXPECT_TRUE(same_lines(lines_of(exit_command_seq), posts));
    EXPECT_FALSE(flush_events()) << "the refused close ended the loop";
    EXPECT_TRUE(IsWindow(main_hwnd));
    EXPECT_EQ(1, mm_timers[TIMEOUT_TIMER].active) << "the period was not started again";

    posts.clear();
    posts_taken = TRUE;

    SendMessageA(main_hwnd, WM_COMMAND, 203, 0);

    EXPECT_TRUE(same_lines(lines_of(exit_command_seq), posts));
    EXPECT_TRUE(flush_events()) << "the close did not end the loop";
    EXPECT_FALSE(IsWindow(main_hwnd));
}

// The expiry posts its close requests from the timer thread, the secondary
// windows first; the user-interface thread may handle those and find its
// queue empty before the main window's request has been posted. The loop
// must not end then: only the main window's close saves the setting.
// (Runs last in this file: the expiry leaves its mark for the process.)
TEST_F(ProgramWindows, ExpiryClose)
{
    HWND secondary = child_hwnds[child];
    std::string secondary_name = window_name(secondary);
    flush_events();
    // The tablet property on both, so that the hook can tell that the
    // secondary window's close in the expiry removes it as well.
    has_feedback_entry = has_store_entry = false;
    {
        ScopedSwap find(window_api.find_system_entry, fake_find_system_entry);
        keep_touch_from_shell();
    }
    touch_calls.clear();
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, note_final_destruction, NULL,
                                   GetCurrentThreadId());

    // The main window's request not posted yet: stand in a handle that is
    // no window, so the expiry's post to it goes nowhere.
    {
        ScopedSwap main(main_hwnd, (HWND)(ULONG_PTR)0xDEAD0);
        timeout_expired(0);
    }

    EXPECT_FALSE(flush_events()) << "the loop would have ended before the save";
    EXPECT_FALSE(IsWindow(secondary)) << "the secondary window took its close";
    EXPECT_TRUE(IsWindow(main_hwnd));

    PostMessageA(main_hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(flush_events()) << "the main window's close ends the loop";
    EXPECT_FALSE(IsWindow(main_hwnd));
    UnhookWindowsHookEx(hook);
    EXPECT_TRUE(same_lines({ "gone " + secondary_name + ", tablet property removed",
                             "gone main, tablet property removed" },
                           touch_calls));
}

}  // namespace
