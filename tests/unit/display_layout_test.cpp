// Following the display: which windows move, come and go when the monitors
// change, what the program's own windows then do, that the timer thread's
// posts meanwhile only ever reach windows of ours, that nothing changes once
// the run has begun to end, and the orientation a tablet is asked to hold.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "countdown.h"
#include "covering_window.h"
#include "display_layout.h"
#include "input_hooks.h"
#include "main.h"
#include "mm_timer.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"
#include "unit_support.h"

namespace {

/* ---- The change, a pure computation ---- */

const RECT A = { 0, 0, 1920, 1080 };       // the usual primary
const RECT B = { 1920, 0, 3200, 1024 };    // right of it
const RECT C = { -1366, 0, 0, 768 };       // left of it
const RECT WIDE = { 0, 0, 2560, 1080 };    // A grown
const RECT TURNED = { 0, 0, 1080, 1920 };  // A on its side

// A slot as written in the tables: a window's rectangle, or none.
struct Slot {
    bool exists;
    RECT rect;
};
const Slot NONE = { false, { 0, 0, 0, 0 } };
Slot at(RECT r) { return { true, r }; }

struct Expected {
    SlotAction action;
    RECT rect;  // where the window goes (not read for SLOT_UNUSED, SLOT_DESTROY)
};
Expected keep(RECT r) { return { SLOT_KEEP, r }; }
Expected move(RECT r) { return { SLOT_MOVE, r }; }
Expected make(RECT r) { return { SLOT_CREATE, r }; }
const Expected GONE = { SLOT_DESTROY, { 0, 0, 0, 0 } };
const Expected UNUSED = { SLOT_UNUSED, { 0, 0, 0, 0 } };

WindowPlace place_of(RECT r)
{
    return { (int)r.left, (int)r.top, (int)(r.right - r.left), (int)(r.bottom - r.top) };
}

const char *action_name(int action)
{
    static const char *const names[] = { "unused", "keep", "move", "create", "destroy" };
    return action >= 0 && action <= SLOT_DESTROY ? names[action] : "?";
}

std::string slot_text(int action, WindowPlace p)
{
    char text[96];
    if (action == SLOT_UNUSED || action == SLOT_DESTROY)
        return action_name(action);
    snprintf(text, sizeof text, "%s %d, %d %d x %d", action_name(action), p.x, p.y, p.width,
             p.height);
    return text;
}

// Seventeen monitors of distinct places, the primary first.
std::vector<MonitorNow> seventeen_monitors()
{
    std::vector<MonitorNow> list = { { A, 1 } };
    for (int i = 1; i < 17; i++)
        list.push_back({ { 1920 * i, 0, 1920 * i + 800, 600 }, 0 });
    return list;
}

std::vector<Slot> sixteen_windows_on(const std::vector<MonitorNow> &list)
{
    std::vector<Slot> slots;
    for (int n = 0; n < 16; n++)
        slots.push_back(at(list[n].rect));
    return slots;
}

struct PlanCase {
    const char *name;
    std::vector<Slot> windows;          // window numbers 0, 1, ...; the rest none
    std::vector<MonitorNow> monitors;   // in the system's order
    std::vector<Expected> expected;     // window numbers 0, 1, ...; the rest unused
    int num_windows;
    bool changed;
};

std::vector<PlanCase> plan_cases()
{
    std::vector<MonitorNow> many = seventeen_monitors();
    std::vector<Expected> made_from_one = { keep(A) };
    for (int n = 1; n < 16; n++)
        made_from_one.push_back(make(many[n].rect));
    std::vector<Expected> all_kept;
    for (int n = 0; n < 16; n++)
        all_kept.push_back(keep(many[n].rect));

    return {
        { "nothing changed, one monitor", { at(A) }, { { A, 1 } }, { keep(A) }, 1, false },
        { "nothing changed, three monitors", { at(A), at(B), at(C) },
          { { A, 1 }, { B, 0 }, { C, 0 } }, { keep(A), keep(B), keep(C) }, 3, false },
        { "the monitor grew", { at(A) }, { { WIDE, 1 } }, { move(WIDE) }, 1, true },
        { "the tablet was turned", { at(A) }, { { TURNED, 1 } }, { move(TURNED) }, 1, true },
        { "the primary moved to the other monitor", { at(A), at(B) },
          { { A, 0 }, { B, 1 } }, { move(B), move(A) }, 2, true },
        { "the primary is enumerated last", { at(A), at(B), at(C) },
          { { B, 0 }, { C, 0 }, { A, 1 } }, { keep(A), keep(B), keep(C) }, 3, false },
        { "a monitor added on the left", { at(A) }, { { A, 1 }, { C, 0 } },
          { keep(A), make(C) }, 2, true },
        { "two monitors added at once", { at(A) }, { { B, 0 }, { A, 1 }, { C, 0 } },
          { keep(A), make(B), make(C) }, 3, true },
        { "the last monitor removed", { at(A), at(B), at(C) }, { { A, 1 }, { B, 0 } },
          { keep(A), keep(B), GONE }, 2, true },
        { "a middle monitor removed: the later window takes its number",
          { at(A), at(B), at(C) }, { { A, 1 }, { C, 0 } }, { keep(A), move(C), GONE }, 2, true },
        { "every secondary monitor removed", { at(A), at(B), at(C) }, { { A, 1 } },
          { keep(A), GONE, GONE }, 1, true },
        { "the primary removed: the main window takes the new primary",
          { at(A), at(B) }, { { B, 1 } }, { move(B), GONE }, 1, true },
        { "17 monitors where there was one: 16 windows, the 17th uncovered", { at(A) },
          many, made_from_one, 16, true },
        { "17 monitors, 16 windows already", sixteen_windows_on(many), many, all_kept, 16,
          false },
        { "no monitor flagged primary: a display halfway through its change",
          { at(A), at(B) }, { { WIDE, 0 }, { B, 0 } }, { keep(A), keep(B) }, 2, false },
        { "no monitor at all", { at(A), at(B) }, {}, { keep(A), keep(B) }, 2, false },
        { "no main window: it is never made here", { NONE }, { { A, 1 }, { B, 0 } },
          { UNUSED, make(B) }, 2, true },
    };
}

// The change of a table row; windows is left holding the row's windows.
LayoutChange plan_of(const PlanCase &c, WindowNow windows[MAX_WINDOWS])
{
    memset(windows, 0, MAX_WINDOWS * sizeof windows[0]);
    for (size_t n = 0; n < c.windows.size(); n++) {
        windows[n].exists = c.windows[n].exists;
        windows[n].place = place_of(c.windows[n].rect);
    }
    return plan_layout_change(windows, c.monitors.data(), (int)c.monitors.size());
}

TEST(LayoutChange, TableOfDisplayChanges)
{
    for (const PlanCase &c : plan_cases()) {
        SCOPED_TRACE(c.name);
        WindowNow windows[MAX_WINDOWS];
        LayoutChange change = plan_of(c, windows);
        Lines expected, actual;
        for (int n = 0; n < MAX_WINDOWS; n++) {
            Expected e = n < (int)c.expected.size() ? c.expected[n] : UNUSED;
            expected.push_back(std::to_string(n) + " " + slot_text(e.action, place_of(e.rect)));
            actual.push_back(std::to_string(n) + " " +
                             slot_text(change.slots[n].action, change.slots[n].place));
        }
        EXPECT_TRUE(same_lines(expected, actual));
        EXPECT_EQ(c.num_windows, change.num_windows);
        EXPECT_EQ(c.changed, change.changed != 0);
        int moved = 0, created = 0, destroyed = 0;
        for (const Expected &e : c.expected) {
            moved += e.action == SLOT_MOVE;
            created += e.action == SLOT_CREATE;
            destroyed += e.action == SLOT_DESTROY;
        }
        EXPECT_EQ(moved, change.moved);
        EXPECT_EQ(created, change.created);
        EXPECT_EQ(destroyed, change.destroyed);
    }
}

// The same table once more: the windows as the change leaves them call for
// no change over the same monitors.
TEST(LayoutChange, NothingLeftToChange)
{
    for (const PlanCase &c : plan_cases()) {
        SCOPED_TRACE(c.name);
        WindowNow windows[MAX_WINDOWS];
        LayoutChange change = plan_of(c, windows);
        for (int n = 0; n < MAX_WINDOWS; n++) {
            int action = change.slots[n].action;
            windows[n].exists = action == SLOT_KEEP || action == SLOT_MOVE || action == SLOT_CREATE;
            windows[n].place = change.slots[n].place;
        }
        LayoutChange again = plan_layout_change(windows, c.monitors.data(),
                                                (int)c.monitors.size());
        EXPECT_FALSE(again.changed);
        EXPECT_EQ(change.num_windows, again.num_windows);
    }
}

// The preference holds the shape and the turn the display has now.
TEST(Orientation, Preference)
{
    // ORIENTATION_PREFERENCE: landscape 1, portrait 2, landscape flipped 4,
    // portrait flipped 8.
    struct { int width, height; DWORD turned; int expected; } cases[] = {
        { 1920, 1080, DMDO_DEFAULT, 1 },
        { 1920, 1080, DMDO_180, 4 },
        // A landscape panel turned a quarter either way.
        { 1080, 1920, DMDO_90, 2 },
        { 1080, 1920, DMDO_270, 8 },
        // A tablet that is portrait by nature, as it is and turned.
        { 1200, 1920, DMDO_DEFAULT, 2 },
        { 1920, 1200, DMDO_90, 1 },
        { 1200, 1920, DMDO_180, 8 },
        { 1920, 1200, DMDO_270, 4 },
        // Square counts as landscape.
        { 1024, 1024, DMDO_DEFAULT, 1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, orientation_preference_for(c.width, c.height, c.turned))
            << c.width << " x " << c.height << " turned " << c.turned;
}

// The panel held is the first built-in one, whichever display is primary.
TEST(Orientation, RotatingPanel)
{
    // DISPLAYCONFIG_OUTPUT_TECHNOLOGY: HDMI 5, DVI 4, DisplayPort external
    // 10 and embedded 11, UDI embedded 13, internal 0x80000000, other -1.
    const DWORD HDMI = 5, DVI = 4, DP = 10, DP_EMBEDDED = 11, UDI_EMBEDDED = 13,
                INTERNAL = 0x80000000u, OTHER = 0xFFFFFFFFu;
    struct {
        const char *what;
        std::vector<DWORD> displays;  // in the system's order
        int expected;
    } cases[] = {
        { "a tablet alone", { INTERNAL }, 0 },
        { "docked, the external monitor listed first", { HDMI, INTERNAL }, 1 },
        { "docked, two external monitors before the panel", { DP, DVI, INTERNAL }, 2 },
        { "a panel on embedded DisplayPort", { HDMI, DP_EMBEDDED }, 1 },
        { "a panel on embedded UDI", { UDI_EMBEDDED, HDMI }, 0 },
        { "two panels: the first", { HDMI, INTERNAL, DP_EMBEDDED }, 1 },
        { "external monitors only", { HDMI, DP, OTHER }, -1 },
        { "no display", {}, -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, rotating_panel(c.displays.data(), (int)c.displays.size()))
            << c.what;
}

/* ---- The program's own windows following invented monitors ---- */

RECT rect_of(HWND hwnd)
{
    RECT r = { 0, 0, 0, 0 };
    GetWindowRect(hwnd, &r);
    return r;
}

std::string window_text(HWND hwnd)
{
    char cls[64] = "", title[64] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    GetWindowTextA(hwnd, title, sizeof title);
    RECT r = rect_of(hwnd);
    char text[200];
    snprintf(text, sizeof text, "%s \"%s\" (%ld, %ld) (%ld, %ld)%s%s", cls, title, r.left, r.top,
             r.right, r.bottom, IsWindowVisible(hwnd) ? " visible" : "",
             (GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) ? " topmost" : "");
    return text;
}

// The set as the program holds it, one window a line, in window-number order.
Lines window_set()
{
    Lines lines;
    for (int n = 0; n < num_windows; n++) {
        HWND hwnd = n == 0 ? main_hwnd : child_hwnds[n];
        lines.push_back(hwnd && IsWindow(hwnd) ? window_text(hwnd) : "(none)");
    }
    return lines;
}

Lines follow_lines()
{
    return messages_of(traced, "display_layout.cpp", "follow_monitors");
}

class Following : public ProgramWindowsTest {
protected:
    void SetUp() override
    {
        ProgramWindowsTest::SetUp();
        // The main window on the unit lane's one monitor, 1920 x 1080, and
        // the secondary windows' class, which start-up registers before it
        // follows the display, whatever the monitors.
        ASSERT_EQ(1, initialize_app_wnd());
        ASSERT_EQ(1, num_windows);
        ASSERT_EQ(1, register_covering_class(secondary_class_name, child_wnd_proc));
        start_trace_recording();
    }

    void TearDown() override
    {
        stop_trace_recording();
        ProgramWindowsTest::TearDown();
    }

    void follow(std::vector<MonitorNow> list)
    {
        follow_monitors(list.data(), (int)list.size());
    }
};

// Windows come, move and go with the monitors, and the run goes on.
TEST_F(Following, MonitorsChange)
{
    follow({ { A, 1 }, { B, 0 }, { C, 0 } });
    EXPECT_TRUE(same_lines({ "TalAppClass \"TalAppWnd\" (0, 0) (1920, 1080) visible topmost",
                             "TalChildClass \"Monitor 2\" (1920, 0) (3200, 1024) visible topmost",
                             "TalChildClass \"Monitor 3\" (-1366, 0) (0, 768) visible topmost" },
                           window_set()));
    EXPECT_TRUE(same_lines({ "display changed: 3 monitors, 3 windows (0 moved, 2 opened, 0 closed)" },
                           follow_lines()));
    // Made as start-up makes them: the tablet flags on the new windows too.
    for (int n = 1; n < 3; n++)
        EXPECT_EQ((HANDLE)0x00110019, GetPropA(child_hwnds[n], "MicrosoftTabletPenServiceProperty"));
    EXPECT_FALSE(flush_events());

    traced.clear();
    follow({ { A, 1 }, { B, 0 }, { C, 0 } });
    EXPECT_TRUE(same_lines({}, traced)) << "the same monitors change nothing";

    // The primary moves to B and the monitor on the left goes.
    HWND third = child_hwnds[2];
    follow({ { A, 0 }, { B, 1 } });
    EXPECT_TRUE(same_lines({ "TalAppClass \"TalAppWnd\" (1920, 0) (3200, 1024) visible topmost",
                             "TalChildClass \"Monitor 2\" (0, 0) (1920, 1080) visible topmost" },
                           window_set()));
    EXPECT_FALSE(IsWindow(third));
    EXPECT_TRUE(child_hwnds[2] == NULL);
    EXPECT_TRUE(same_lines({ "display changed: 2 monitors, 2 windows (2 moved, 0 opened, 1 closed)" },
                           follow_lines()));
    // The window that went ends nothing.
    EXPECT_FALSE(flush_events()) << "a window closed by a change of display ended the run";

    // Back to one monitor, grown: only the main window, on all of it.
    traced.clear();
    follow({ { WIDE, 1 } });
    EXPECT_TRUE(same_lines({ "TalAppClass \"TalAppWnd\" (0, 0) (2560, 1080) visible topmost" },
                           window_set()));
    EXPECT_TRUE(same_lines({ "display changed: 1 monitors, 1 windows (1 moved, 0 opened, 1 closed)" },
                           follow_lines()));
    EXPECT_FALSE(flush_events());
}

// Every window fills its field once more after a change.
TEST_F(Following, FieldRefill)
{
    follow({ { A, 1 }, { B, 0 } });
    flush_events();  // the repaints it posted use up what is due
    EXPECT_FALSE(take_field_refill(main_hwnd));
    EXPECT_FALSE(take_field_refill(child_hwnds[1]));

    follow({ { WIDE, 1 }, { B, 0 } });
    ASSERT_EQ(2, num_windows);
    EXPECT_TRUE(take_field_refill(main_hwnd));
    EXPECT_FALSE(take_field_refill(main_hwnd)) << "one refill per change";
    EXPECT_TRUE(take_field_refill(child_hwnds[1]));
    EXPECT_FALSE(take_field_refill((HWND)(ULONG_PTR)0xDEAD0)) << "not one of ours";
    // The repaint each window was sent.
    MSG msg;
    std::set<HWND> repainted;
    while (PeekMessageA(&msg, NULL, WM_REPAINT_SCREEN, WM_REPAINT_SCREEN, PM_REMOVE))
        repainted.insert(msg.hwnd);
    EXPECT_EQ((std::set<HWND>{ main_hwnd, child_hwnds[1] }), repainted);
}

// The main window's close takes down the windows a change made.
TEST_F(Following, MainWindowClose)
{
    follow({ { A, 1 }, { B, 0 }, { C, 0 } });
    ASSERT_EQ(3, num_windows);
    HWND made[] = { child_hwnds[1], child_hwnds[2] };

    EXPECT_EQ(1, SendMessageA(main_hwnd, WM_CLOSE, 0, 0));

    EXPECT_FALSE(IsWindow(main_hwnd));
    for (HWND hwnd : made)
        EXPECT_FALSE(IsWindow(hwnd));
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// The unit lane's display is one monitor of 1920 x 1080: whichever window
// hears of a change of display, the windows are laid over it again.
TEST_F(Following, EitherWindowHears)
{
    struct {
        const char *name;
        UINT msg;
        bool to_main;
    } cases[] = {
        { "WM_DISPLAYCHANGE to the main window", WM_DISPLAYCHANGE, true },
        { "WM_DPICHANGED to the main window", WM_DPICHANGED, true },
        { "WM_DISPLAYCHANGE to a secondary window", WM_DISPLAYCHANGE, false },
        { "WM_DPICHANGED to a secondary window", WM_DPICHANGED, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A monitor that is gone, and the main window off its own.
        follow({ { A, 1 }, { B, 0 } });
        ASSERT_EQ(2, num_windows);
        SetWindowPos(main_hwnd, NULL, 100, 100, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
        HWND secondary = child_hwnds[1];
        traced.clear();

        SendMessageA(c.to_main ? main_hwnd : secondary, c.msg, 0, 0);

        EXPECT_TRUE(same_lines({ "TalAppClass \"TalAppWnd\" (0, 0) (1920, 1080) visible topmost" },
                               window_set()));
        EXPECT_FALSE(IsWindow(secondary));
        EXPECT_TRUE(same_lines({ "display changed: 1 monitors, 1 windows (1 moved, 0 opened, 1 closed)" },
                               follow_lines()));
        EXPECT_FALSE(flush_events());
    }
}

// The timer thread's posts, recorded: every handle posted to, and whether
// any was null.
LONG posts_made;
LONG null_posts;
HWND posted[200000];

BOOL WINAPI recording_post(HWND hwnd, UINT, WPARAM, LPARAM)
{
    if (!hwnd)
        InterlockedIncrement(&null_posts);
    LONG i = InterlockedIncrement(&posts_made) - 1;
    if (i < (LONG)(sizeof posted / sizeof posted[0]))
        posted[i] = hwnd;
    return TRUE;
}

// Every window the program made, whether it is still there or not.
std::set<HWND> made_windows;
int windows_made;

HWND noting_create(const char *class_name, const char *title, WindowPlace place)
{
    HWND hwnd = window_real_api.create_covering_window(class_name, title, place);
    made_windows.insert(hwnd);
    windows_made++;
    return hwnd;
}

volatile LONG ticking;

DWORD WINAPI tick_until_told(LPVOID)
{
    while (InterlockedCompareExchange(&ticking, 1, 1))
        countdown_tick(0);
    return 0;
}

// The countdown posts from the timer thread while the set grows from one
// window to sixteen and shrinks again on the user-interface thread: no post
// goes to a null handle or to anything not ours, and the run goes on.
TEST_F(Following, TicksMeanwhile)
{
    made_windows = { main_hwnd };
    windows_made = 0;
    ScopedSwap create(window_api.create_covering_window, noting_create);
    ScopedSwap post(window_api.post_window_message, recording_post);
    posts_made = null_posts = 0;
    InterlockedExchange(&secs_left, 0x7FFFFFFF);
    InterlockedExchange(&ticking, 1);
    HANDLE thread = CreateThread(NULL, 0, tick_until_told, NULL, 0, NULL);
    ASSERT_TRUE(thread != NULL);

    std::vector<MonitorNow> many = seventeen_monitors();
    for (int round = 0; round < 20; round++) {
        follow(many);
        follow({ { A, 1 } });
        if (round % 5 == 0)
            flush_events(20, 5);
    }
    InterlockedExchange(&ticking, 0);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);

    EXPECT_GT(posts_made, 0);
    EXPECT_EQ(0, null_posts);
    LONG recorded = std::min<LONG>(posts_made, (LONG)(sizeof posted / sizeof posted[0]));
    LONG strangers = 0;
    for (LONG i = 0; i < recorded; i++)
        strangers += made_windows.count(posted[i]) == 0;
    EXPECT_EQ(0, strangers) << "posts to handles that were never a window of ours";
    EXPECT_EQ(1, num_windows);
    EXPECT_EQ(20 * 15, windows_made) << "fifteen windows made each round";
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    InterlockedExchange(&secs_left, 0);
}

/* ---- The orientation, through the system entry finder ---- */

std::vector<std::string> rotation_calls;
bool has_set_entry, has_get_entry;
BOOL get_answer;
int preference_before;

BOOL WINAPI fake_set_rotation(int orientation)
{
    rotation_calls.push_back("set " + std::to_string(orientation));
    return TRUE;
}

BOOL WINAPI fake_get_rotation(int *orientation)
{
    rotation_calls.push_back("get");
    if (get_answer)
        *orientation = preference_before;
    return get_answer;
}

FARPROC rotation_entries(const char *dll, const char *name)
{
    rotation_calls.push_back(std::string("find ") + dll + " " + name);
    if (strcmp(dll, "user32.dll") != 0)
        return NULL;
    if (has_set_entry && strcmp(name, "SetDisplayAutoRotationPreferences") == 0)
        return (FARPROC)(void *)fake_set_rotation;
    if (has_get_entry && strcmp(name, "GetDisplayAutoRotationPreferences") == 0)
        return (FARPROC)(void *)fake_get_rotation;
    return NULL;
}

// The orientation is held while cleaning and given back at the end.
TEST_F(Following, Orientation)
{
    // The unit lane's monitor is 1920 x 1080, not turned: landscape (1).
    const char *find_set = "find user32.dll SetDisplayAutoRotationPreferences";
    const char *find_get = "find user32.dll GetDisplayAutoRotationPreferences";
    struct {
        const char *name;
        bool set_entry, get_entry;
        BOOL get_answer;
        Lines at_start, at_end;
    } cases[] = {
        { "Windows 8 and later, portrait wished before", true, true, TRUE,
          { find_set, find_get, "get", "set 1" }, { "set 2" } },
        { "the earlier wish cannot be read: no wish is given back", true, true, FALSE,
          { find_set, find_get, "get", "set 1" }, { "set 0" } },
        { "no entry to read the wish with", true, false, TRUE,
          { find_set, find_get, "set 1" }, { "set 0" } },
        { "no such preference (Windows 7, Wine)", false, true, TRUE, { find_set }, {} },
    };
    ScopedSwap find(window_api.find_system_entry, rotation_entries);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        has_set_entry = c.set_entry;
        has_get_entry = c.get_entry;
        get_answer = c.get_answer;
        preference_before = 2;
        rotation_calls.clear();
        traced.clear();

        start_following_display();
        EXPECT_TRUE(same_lines(c.at_start, rotation_calls));
        rotation_calls.clear();
        stop_following_display();
        EXPECT_TRUE(same_lines(c.at_end, rotation_calls));
        EXPECT_TRUE(same_lines({}, traced));
    }
}

// (Last in this file: the expiry leaves its mark for the process.)
// Nothing changes once the expiry has begun.
TEST_F(Following, AfterTheExpiry)
{
    {
        ScopedSwap post(window_api.post_window_message, recording_post);
        timeout_expired(0);
    }
    stop_mm_timer(TIMEOUT_TIMER);

    follow({ { A, 1 }, { B, 0 } });
    follow({ { WIDE, 1 } });

    EXPECT_EQ(1, num_windows);
    EXPECT_TRUE(same_lines({ "TalAppClass \"TalAppWnd\" (0, 0) (1920, 1080) visible topmost" },
                           window_set()));
    EXPECT_TRUE(same_lines({}, traced));
}

}  // namespace

namespace {

// ---- A command's dialog through a change of display ----------------------

// A dialog stays on the main window or comes back to its middle.
TEST(DialogPlace, Table)
{
    const RECT dialog = { 800, 450, 1100, 610 };  // 300 x 160, on A
    const struct {
        const char *what;
        RECT main_window;
        RECT placed;
    } cases[] = {
        { "wholly on the main window: stays", A, dialog },
        { "main window grown: stays", WIDE, dialog },
        { "primary moved to B", B, { 2410, 432, 2710, 592 } },
        { "main window turned: out at the right, centred", { 0, 0, 1000, 1920 },
          { 350, 880, 650, 1040 } },
        { "main window smaller than the dialog", { 0, 0, 200, 100 }, { -50, -30, 250, 130 } },
    };
    for (const auto &c : cases) {
        RECT r = dialog_place(dialog, c.main_window);
        EXPECT_TRUE(r.left == c.placed.left && r.top == c.placed.top &&
                    r.right == c.placed.right && r.bottom == c.placed.bottom)
            << c.what << ": (" << r.left << ", " << r.top << ") (" << r.right << ", "
            << r.bottom << ")";
    }
}

// The paints the dialog gets and the field's repaints, in the order they are
// handled.
std::vector<std::string> handled;
HWND watched_dialog;

LRESULT CALLBACK note_handled(int code, WPARAM wparam, LPARAM lparam)
{
    const MSG *msg = (const MSG *)lparam;
    if (code == HC_ACTION && wparam == PM_REMOVE) {
        if (msg->message == WM_REPAINT_SCREEN)
            handled.push_back("field");
        else if (msg->message == WM_PAINT && msg->hwnd == watched_dialog)
            handled.push_back("dialog");
    }
    return CallNextHookEx(NULL, code, wparam, lparam);
}

LRESULT CALLBACK plain_dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// The field is drawn on the whole screen, over a dialog too: after a change
// the dialog is drawn again once the field's repaints are done, and one the
// main window's move left behind comes back onto it.
TEST_F(Following, CommandDialog)
{
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = plain_dialog_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = "FollowTestDialog";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND dlg = CreateWindowExA(0, wc.lpszClassName, "Timer Setup", WS_POPUP | WS_CAPTION,
                               800, 450, 300, 160, main_hwnd, NULL, wc.hInstance, NULL);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOWNA);
    set_command_dialog(dlg);
    flush_events();
    watched_dialog = dlg;
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, note_handled, NULL, GetCurrentThreadId());
    ASSERT_TRUE(hook);

    const struct {
        const char *what;
        std::vector<MonitorNow> monitors;
        RECT dialog_at;
    } steps[] = {
        { "a second monitor comes", { { A, 1 }, { B, 0 } }, { 800, 450, 1100, 610 } },
        { "the primary moves to B", { { A, 0 }, { B, 1 } }, { 2410, 432, 2710, 592 } },
    };
    for (const auto &s : steps) {
        handled.clear();
        follow(s.monitors);
        flush_events();
        RECT r = rect_of(dlg);
        EXPECT_TRUE(r.left == s.dialog_at.left && r.top == s.dialog_at.top &&
                    r.right == s.dialog_at.right && r.bottom == s.dialog_at.bottom)
            << s.what << ": the dialog is at (" << r.left << ", " << r.top << ")";
        ASSERT_FALSE(handled.empty()) << s.what;
        EXPECT_EQ("dialog", handled.back()) << s.what << ": the field was drawn over it last";
        EXPECT_EQ(2, (int)std::count(handled.begin(), handled.end(), "field")) << s.what;
    }

    UnhookWindowsHookEx(hook);
    set_command_dialog(NULL);
    DestroyWindow(dlg);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

HWND failing_create(const char *, const char *, WindowPlace)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

// A window that cannot be made: the check tries again each second, but
// tells of a change only when something was moved, made or closed.
TEST_F(Following, WindowNotMade)
{
    {
        ScopedSwap create(window_api.create_covering_window, failing_create);
        follow({ { A, 1 }, { B, 0 } });
        follow({ { A, 1 }, { B, 0 } });
        follow({ { A, 1 }, { B, 0 } });
    }
    EXPECT_TRUE(same_lines({}, follow_lines()));
    EXPECT_FALSE(flush_events()) << "the run ended";

    // The next check that can make it does.
    follow({ { A, 1 }, { B, 0 } });
    EXPECT_TRUE(same_lines({ "display changed: 2 monitors, 2 windows (0 moved, 1 opened, 0 closed)" },
                           follow_lines()));
}

}  // namespace
