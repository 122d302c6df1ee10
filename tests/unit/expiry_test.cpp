// Whole runs of WinMain on the unit display, each ended by nothing but the
// program itself: the run must end, in order and with its setting saved,
// when the multimedia timer fails in any of its ways, at start-up or at the
// restart after a command, and when the expiry's close request is refused.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "countdown.h"
#include "covering_window.h"
#include "input_hooks.h"
#include "main.h"
#include "mm_timer.h"
#include "registry.h"
#include "resource.h"
#include "timeout.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"
#include "unit_support.h"

namespace {

/* ---- Trace lines with the time each one left ---- */

typedef TimedLine Timed;

// The latest line whose prefix names function and whose message ends in
// text.
const Timed *latest(const std::vector<Timed> &lines, const std::string &function,
                    const std::string &text)
{
    for (size_t i = lines.size(); i-- > 0;) {
        const std::string message = message_of(lines[i].line, "main.cpp", function);
        if (message != lines[i].line && message.size() >= text.size() &&
            message.compare(message.size() - text.size(), text.size(), text) == 0)
            return &lines[i];
    }
    return nullptr;
}

std::string transcript(const std::vector<Timed> &lines)
{
    std::string text;
    for (const Timed &t : lines)
        text += "  " + std::to_string((long)t.at_ms) + " ms  " + t.line + "\n";
    return text;
}

/* ---- The stored setting ---- */

const char *const timeout_value = "Timeout";

bool store_seconds(DWORD secs)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, NULL, 0, KEY_ALL_ACCESS,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return false;
    LONG result = RegSetValueExA(key, timeout_value, 0, REG_DWORD,
                                 (const BYTE *)&secs, sizeof secs);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

DWORD stored_seconds()
{
    DWORD secs = 0, size = sizeof secs;
    if (RegGetValueA(HKEY_CURRENT_USER, reg_key_path, timeout_value, RRF_RT_REG_DWORD,
                     NULL, &secs, &size) != ERROR_SUCCESS)
        return 0;
    return secs;
}

/* ---- One run of WinMain, watched from a helper thread ---- */

// Stored before the run; a helper writes another value once the run has
// read it, so only the close's save can bring it back.
const DWORD period_secs = 3;
const DWORD overwritten_secs = 7;
const WPARAM restarting_command = 205;  // no command: only restarts the period
// How late a window timer and the close after it may come on a loaded
// machine: a few tenths of a second, well under the backstop's grace, so a
// backstop that waits out the grace where it should not fails by far.
const double timer_late_ms = 300.0;

struct Watch {
    bool command;              // send a command once the timers run
    WPARAM command_id;         // which
    MmTimerApi fault;          // put in place just before that command
    HANDLE ended;              // set when WinMain has returned
    bool ran_out;              // the helper had to end the run itself
    bool command_sent;
};

bool traced_since(const char *text, DWORD deadline)
{
    while (GetTickCount() < deadline) {
        std::vector<Timed> lines = timed_lines_so_far();
        for (const Timed &t : lines)
            if (t.line.find(text) != std::string::npos)
                return true;
        Sleep(10);
    }
    return false;
}

DWORD WINAPI watch_run(void *data)
{
    Watch *w = (Watch *)data;
    DWORD deadline = GetTickCount() + 15000;
    // get_setup has read the setting once "timeout in msec" is out.
    if (traced_since("timeout in msec", deadline))
        store_seconds(overwritten_secs);
    if (w->command) {
        // Start-up has started the tick once its slot is active.
        while (!mm_timers[TICK_TIMER].active && GetTickCount() < deadline)
            Sleep(5);
        // Only the start functions differ from the running ones, so the
        // timer thread, which reads the counter entries meanwhile, sees
        // the same values whichever it reads.
        mm_timer_api = w->fault;
        w->command_sent = PostMessageA(main_hwnd, WM_COMMAND, w->command_id, 0);
    }
    // A run the program does not end: close it, so the test fails in seconds.
    DWORD limit = (period_secs * 2 + 10) * 1000;
    if (WaitForSingleObject(w->ended, limit) == WAIT_TIMEOUT) {
        w->ran_out = true;
        PostMessageA(main_hwnd, WM_CLOSE, 0, 0);
    }
    return 0;
}

struct RunResult {
    int exit_code;
    double ended_ms;
    bool ran_out;
    bool command_sent;
    std::vector<Timed> lines;
};

RunResult run_wipeguard(bool command, const MmTimerApi &fault,
                        WPARAM command_id = restarting_command)
{
    Watch w = { command, command_id, fault, CreateEventA(NULL, TRUE, FALSE, NULL), false,
                false };
    HANDLE helper = CreateThread(NULL, 0, watch_run, &w, 0, NULL);
    int code = WinMain(GetModuleHandleA(NULL), NULL, (LPSTR) "", SW_SHOWNORMAL);
    double ended = now_ms();
    SetEvent(w.ended);
    WaitForSingleObject(helper, 30000);
    CloseHandle(helper);
    CloseHandle(w.ended);
    return { code, ended, w.ran_out, w.command_sent, timed_lines_so_far() };
}

// What start-up leaves for the process, undone so that the next run starts
// from nothing as a new process would.
void forget_run()
{
    stop_mm_timer(TIMEOUT_TIMER);
    stop_mm_timer(TICK_TIMER);
    if (main_hwnd && IsWindow(main_hwnd))
        DestroyWindow(main_hwnd);
    flush_events();
    UnregisterClassA("TalAppClass", GetModuleHandleA(NULL));
    UnregisterClassA("TalChildClass", GetModuleHandleA(NULL));
    main_hwnd = NULL;
    memset(child_hwnds, 0, sizeof child_hwnds);
    num_windows = 0;
    paint_count = 0;
    timeout_msec = 20000;
    si_timeout.cur_setting = si_timeout.default_setting;
}

class WholeRun {
protected:
    void begin()
    {
        start_trace_recording();
        ASSERT_TRUE(store_seconds(period_secs));
    }

    void end()
    {
        stop_trace_recording();
        forget_run();
    }

    // The run ended by itself, in order, with its setting saved, between
    // from_ms + its period and that plus slack_ms.
    void expect_orderly_end(const RunResult &r, double from_ms, double slack_ms)
    {
        SCOPED_TRACE(transcript(r.lines));
        EXPECT_FALSE(r.ran_out) << "the program did not end the run";
        EXPECT_EQ(0, r.exit_code);
        EXPECT_EQ(period_secs, stored_seconds()) << "the close did not save the setting";
        double took = r.ended_ms - from_ms;
        printf("ended %.0f ms after the period began\n", took);
        EXPECT_GE(took, period_secs * 1000.0 - 50.0) << "ended before its period";
        EXPECT_LE(took, period_secs * 1000.0 + slack_ms) << "ended late";
    }
};

/* ---- The multimedia timer failing in each of its ways ---- */

MMRESULT WINAPI set_event_gives_0(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) { return 0; }
MMRESULT WINAPI begin_period_refuses(UINT) { return TIMERR_NOCANDO; }
MMRESULT WINAPI dev_caps_fail(LPTIMECAPS, UINT) { return TIMERR_NOCANDO; }
// What the program's own lazy entries answer when winmm cannot be loaded.
MMRESULT WINAPI no_library_dev_caps(LPTIMECAPS, UINT) { return TIMERR_STRUCT; }

MmTimerApi with_start_entries(MMRESULT (WINAPI *caps)(LPTIMECAPS, UINT),
                              MMRESULT (WINAPI *begin)(UINT),
                              MMRESULT (WINAPI *set)(UINT, UINT, LPTIMECALLBACK,
                                                     DWORD_PTR, UINT))
{
    // The stop entries stay real: at a restart they give back the timers
    // that start-up took from the real library.
    MmTimerApi api = mm_timer_real_api;
    if (caps)
        api.get_dev_caps = caps;
    if (begin)
        api.begin_period = begin;
    if (set)
        api.set_event = set;
    return api;
}

struct Fault {
    const char *name;
    MmTimerApi api;
};

const Fault faults[] = {
    { "timeSetEventGives0", with_start_entries(NULL, NULL, set_event_gives_0) },
    { "timeBeginPeriodRefuses", with_start_entries(NULL, begin_period_refuses, NULL) },
    { "timeGetDevCapsFails", with_start_entries(dev_caps_fail, NULL, NULL) },
    { "LibraryMissing", with_start_entries(no_library_dev_caps, begin_period_refuses,
                                           set_event_gives_0) },
};

// Names the row in the test's own listing instead of its bytes.
void PrintTo(const Fault &fault, std::ostream *os) { *os << fault.name; }

enum When { AT_START_UP, AT_RESTART };

class TimerFault : public WholeRun,
                   public ::testing::TestWithParam<std::tuple<Fault, When>> {
protected:
    void SetUp() override { begin(); }
    void TearDown() override { end(); }
};

// A run whose timer fails ends at its period by the backstop.
TEST_P(TimerFault, Backstop)
{
    const Fault &fault = std::get<0>(GetParam());
    When when = std::get<1>(GetParam());
    // In place from start-up on, or put in by the helper before the command;
    // the real entries are back for the next run either way.
    ScopedSwap timer(mm_timer_api, when == AT_START_UP ? fault.api : mm_timer_api);

    RunResult r = run_wipeguard(when == AT_RESTART, fault.api);

    SCOPED_TRACE(transcript(r.lines));
    // The period begins where the failed start says so: start-up's, or the
    // restart's in the window procedure.
    const char *starter = when == AT_START_UP ? "WinMain" : "app_wnd_proc";
    const Timed *failed = latest(r.lines, starter, "start mm timer 1 failed");
    ASSERT_TRUE(failed != nullptr) << "no failed start of the expiry by " << starter;
    if (when == AT_RESTART) {
        EXPECT_TRUE(r.command_sent);
    }
    EXPECT_TRUE(latest(r.lines, "WinMain", "timeout in msec = 3000") != nullptr)
        << "the stored period was not taken";
    EXPECT_TRUE(latest(r.lines, "on_backstop_expired",
                       "expiry backstop fired, closing the windows") != nullptr);
    expect_orderly_end(r, failed->at_ms, timer_late_ms);
    // The tick's stand-in took the count down at 1 s and 2 s of the 3 s.
    EXPECT_LE(secs_left, 1) << "the count did not go down once a second";
}

std::string fault_case_name(const ::testing::TestParamInfo<std::tuple<Fault, When>> &info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == AT_START_UP ? "AtStartUp" : "AtRestart");
}

INSTANTIATE_TEST_SUITE_P(EveryWay, TimerFault,
                         ::testing::Combine(::testing::ValuesIn(faults),
                                            ::testing::Values(AT_START_UP, AT_RESTART)),
                         fault_case_name);

/* ---- The close request refused ---- */

int main_posts;
BOOL main_post_answer;

BOOL WINAPI answering_post(HWND hwnd, UINT, WPARAM, LPARAM)
{
    if (hwnd == main_hwnd)
        main_posts++;
    return hwnd == main_hwnd ? main_post_answer : TRUE;
}

// The expiry gives its slot up only once the main window has its close
// request; a refused one leaves the slot to fire again.
TEST(ExpiryPost, SlotArmedUntilTaken)
{
    struct { const char *name; BOOL answer; LONG still_armed; } cases[] = {
        { "refused", FALSE, 1 },
        { "taken", TRUE, 0 },
    };
    ScopedSwap main(main_hwnd, (HWND)(ULONG_PTR)0x1234);  // the seam answers for it
    ScopedSwap count(num_windows, 1);
    ScopedSwap post(window_api.post_window_message, answering_post);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        main_posts = 0;
        main_post_answer = c.answer;
        ASSERT_EQ(1, start_mm_timer(TIMEOUT_TIMER, 60000, timeout_expired, 0));

        timeout_expired(0);

        EXPECT_EQ(1, main_posts);
        EXPECT_EQ(c.still_armed, mm_timers[TIMEOUT_TIMER].active);
        stop_mm_timer(TIMEOUT_TIMER);
    }
}

int refusals_left;
int refused;

// A full queue, for the expiry's close requests to the main window only.
BOOL WINAPI refusing_post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (hwnd == main_hwnd && msg == WM_CLOSE && refusals_left > 0) {
        refusals_left--;
        refused++;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return PostMessageA(hwnd, msg, wparam, lparam);
}

class ClosePost : public WholeRun, public ::testing::Test {
protected:
    void SetUp() override { begin(); }
    void TearDown() override { end(); }
};

// Refused first close requests still end the run, with the setting saved.
TEST_F(ClosePost, Refused)
{
    refusals_left = 2;
    refused = 0;
    ScopedSwap post(window_api.post_window_message, refusing_post);

    RunResult r = run_wipeguard(false, mm_timer_real_api);

    SCOPED_TRACE(transcript(r.lines));
    const Timed *started = latest(r.lines, "WinMain", "timeout in msec = 3000");
    ASSERT_TRUE(started != nullptr);
    EXPECT_GE(refused, 1) << "the expiry never asked";
    // The expiry's slot ran: only the backstop's own line is new.
    EXPECT_TRUE(latest(r.lines, "WinMain", "start mm timer 1 failed") == nullptr);
    expect_orderly_end(r, started->at_ms, BACKSTOP_GRACE_MS + 1000.0);
}

// A run begun on one monitor can still cover a monitor that comes: the
// secondary windows' class, with its procedure, is there by the time the
// display is followed, though start-up made no secondary window.
TEST_F(ClosePost, SecondaryClassFromStartUp)
{
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    ASSERT_FALSE(GetClassInfoExA(GetModuleHandleA(NULL), "TalChildClass", &wc))
        << "registered before the run";

    RunResult r = run_wipeguard(false, mm_timer_real_api);

    SCOPED_TRACE(transcript(r.lines));
    EXPECT_FALSE(r.ran_out);
    EXPECT_EQ(1, num_windows) << "start-up made secondary windows";
    ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(NULL), "TalChildClass", &wc))
        << "no class for a secondary window that a change of display would make";
    EXPECT_EQ((WNDPROC)child_wnd_proc, wc.lpfnWndProc);
}

/* ---- Every post, through the seam ---- */

DWORD interface_thread;
Lines seam_posts;  // from both threads
SRWLOCK seam_posts_lock = SRWLOCK_INIT;

BOOL WINAPI noting_post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    std::string text = std::string(hwnd == main_hwnd ? "main" : "secondary") + " " +
                       (msg == WM_CLOSE ? "WM_CLOSE" :
                        msg == WM_REPAINT_SCREEN ? "repaint" : std::to_string(msg)) +
                       (GetCurrentThreadId() == interface_thread ? ", user-interface thread"
                                                                 : ", timer thread");
    AcquireSRWLockExclusive(&seam_posts_lock);
    seam_posts.push_back(text);
    ReleaseSRWLockExclusive(&seam_posts_lock);
    return PostMessageA(hwnd, msg, wparam, lparam);
}

// A whole run's posts as the seam sees them (one monitor here): start-up's
// repaint first, on the user-interface thread, then only the ticks'
// repaints, and the expiry's close last.
TEST_F(ClosePost, EveryPostThroughTheSeam)
{
    interface_thread = GetCurrentThreadId();
    seam_posts.clear();
    ScopedSwap post(window_api.post_window_message, noting_post);

    RunResult r = run_wipeguard(false, mm_timer_real_api);

    SCOPED_TRACE(transcript(r.lines));
    const Timed *started = latest(r.lines, "WinMain", "timeout in msec = 3000");
    ASSERT_TRUE(started != nullptr);
    expect_orderly_end(r, started->at_ms, 1000.0);
    AcquireSRWLockShared(&seam_posts_lock);
    Lines seen = seam_posts;
    ReleaseSRWLockShared(&seam_posts_lock);
    ASSERT_GE(seen.size(), 2u) << "posts: " << seen.size();
    EXPECT_EQ("main repaint, user-interface thread", seen.front());
    EXPECT_EQ("main WM_CLOSE, timer thread", seen.back());
    for (size_t i = 1; i + 1 < seen.size(); i++)
        EXPECT_EQ("main repaint, timer thread", seen[i]) << "post " << i;
}

/* ---- What every way out of a run gives back ---- */

// Taken as the first covering window is made: the hooks in place and the
// accessibility features then.
int hooks_at_first_window;
AccessibilityFeatures features_at_first_window;

void note_first_window()
{
    if (hooks_at_first_window >= 0)
        return;
    hooks_at_first_window = input_hooks_in_place();
    features_at_first_window = fake_features;
}

HWND noting_create(const char *class_name, const char *title, WindowPlace place)
{
    note_first_window();
    return window_real_api.create_covering_window(class_name, title, place);
}

HWND refusing_create(const char *, const char *, WindowPlace)
{
    note_first_window();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

// Taken as start-up starts its first multimedia timer, after the windows
// are made: whether one was shown already; -1 before that call.
int shown_at_first_timer;
MMRESULT (WINAPI *set_event_before)(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);

MMRESULT WINAPI noting_set_event(UINT delay, UINT resolution, LPTIMECALLBACK proc,
                                 DWORD_PTR user, UINT flags)
{
    if (shown_at_first_timer < 0)
        shown_at_first_timer = main_hwnd && IsWindowVisible(main_hwnd);
    return set_event_before(delay, resolution, proc, user, flags);
}

enum WayOut { BY_EXPIRY, BY_BACKSTOP, BY_EXIT_COMMAND, BY_FAILED_START_UP };

class WaysOut : public WholeRun, public ::testing::TestWithParam<WayOut> {
protected:
    void SetUp() override { begin(); }
    void TearDown() override { end(); }
};

const DWORD STICKY_HOT = SKF_AVAILABLE | SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY;
const DWORD TOGGLE_HOT = TKF_AVAILABLE | TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY;
const DWORD FILTER_HOT = FKF_AVAILABLE | FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY;

// The hooks are in before the first covering window is made, and the
// accessibility hot keys off; the windows are shown only once the rest of
// start-up is done, when the thread is about to read its input; however
// the run ends, the hooks are out and
// the hot keys back as they were.
TEST_P(WaysOut, GiveBackWhatTheRunTook)
{
    WayOut way = GetParam();
    const AccessibilityFeatures before = features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT);
    FakeAccessibility fake(before);
    hooks_at_first_window = -1;
    ScopedSwap create(window_api.create_covering_window,
                      way == BY_FAILED_START_UP ? refusing_create : noting_create);
    MmTimerApi timers = way == BY_BACKSTOP ? faults[0].api : mm_timer_api;
    set_event_before = timers.set_event;
    timers.set_event = noting_set_event;
    shown_at_first_timer = -1;
    ScopedSwap timer(mm_timer_api, timers);

    if (way == BY_FAILED_START_UP) {
        EXPECT_EQ(0, WinMain(GetModuleHandleA(NULL), NULL, (LPSTR) "", SW_SHOWNORMAL));
    } else {
        RunResult r = run_wipeguard(way == BY_EXIT_COMMAND, mm_timer_api, IDM_EXIT);
        SCOPED_TRACE(transcript(r.lines));
        EXPECT_FALSE(r.ran_out) << "the program did not end the run";
        EXPECT_EQ(0, r.exit_code);
        if (way == BY_BACKSTOP) {
            EXPECT_TRUE(latest(r.lines, "on_backstop_expired",
                               "expiry backstop fired, closing the windows") != nullptr);
        }
        if (way == BY_EXIT_COMMAND) {
            EXPECT_TRUE(r.command_sent);
        }
        EXPECT_EQ(0, shown_at_first_timer)
            << "a covering window was shown before the rest of start-up was done";
    }
    EXPECT_EQ(2, hooks_at_first_window) << "hooks in place as the first window was made";
    EXPECT_TRUE(features_at_first_window ==
                features_with(SKF_AVAILABLE, TKF_AVAILABLE, FKF_AVAILABLE))
        << "the hot keys were not off as the first window was made";
    EXPECT_EQ(0, input_hooks_in_place()) << "the hooks outlived the run";
    EXPECT_TRUE(fake_features == before) << "the hot keys were not put back";
}

std::string way_out_name(const ::testing::TestParamInfo<WayOut> &info)
{
    const char *const names[] = { "Expiry", "Backstop", "ExitCommand", "FailedStartUp" };
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Every, WaysOut,
                         ::testing::Values(BY_EXPIRY, BY_BACKSTOP, BY_EXIT_COMMAND,
                                           BY_FAILED_START_UP),
                         way_out_name);

}  // namespace
