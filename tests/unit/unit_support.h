// What the unit tests share: trace lines and their recorder, one assertion
// helper for sequences of lines, the guard that swaps a seam entry, the
// multimedia timer's longest period, one time-bounded message pump, and the
// program's windows and drawing objects as start-up makes them.
#ifndef WIPEGUARD_TESTS_UNIT_SUPPORT_H
#define WIPEGUARD_TESTS_UNIT_SUPPORT_H

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

#include "accessibility_keys.h"
#include "covering_window.h"
#include "main.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"

typedef std::vector<std::string> Lines;

/* ---- Trace lines ---- */

// Two sequences of trace lines; when they differ, both are printed in full,
// one a line, so the first divergence is plain.  An assertion result, so
// that a failure names the caller's line.
inline ::testing::AssertionResult same_lines(const Lines &expected,
                                             const Lines &actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    std::string text = "\n  expected:\n";
    for (const auto &line : expected)
        text += "    \"" + line + "\"\n";
    text += "  actual:\n";
    for (const auto &line : actual)
        text += "    \"" + line + "\"\n";
    return ::testing::AssertionFailure() << text;
}

// An expected sequence written out as a table, one string a line, ended by
// NULL, as the tests keep them beside the test that uses them.
inline Lines lines_of(const char *const *table)
{
    Lines lines;
    for (; *table; table++)
        lines.push_back(*table);
    return lines;
}

// The parts of "[file, function(), line N] text"; false for a line of any
// other form.
struct TraceLine {
    std::string file, function, text;
};

inline bool split_trace_line(const std::string &line, TraceLine *parts)
{
    const std::string after_file = ", ";
    const std::string after_function = "(), line ";
    const std::string after_number = "] ";
    if (line.empty() || line[0] != '[')
        return false;
    size_t file_end = line.find(after_file);
    if (file_end == std::string::npos)
        return false;
    size_t function_start = file_end + after_file.size();
    size_t function_end = line.find(after_function, function_start);
    if (function_end == std::string::npos)
        return false;
    size_t digits = function_end + after_function.size();
    size_t digits_end = line.find(after_number, digits);
    if (digits_end == std::string::npos || digits_end == digits ||
        !std::all_of(line.begin() + digits, line.begin() + digits_end,
                     [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    parts->file = line.substr(1, file_end - 1);
    parts->function = line.substr(function_start, function_end - function_start);
    parts->text = line.substr(digits_end + after_number.size());
    return true;
}

// "[main.cpp, f(), line 12] text" becomes "f: text": the line number moves
// with every edit of the source, the rest is fixed.  A line of another form
// (another file included) is kept whole, so that a comparison shows it as
// it is.
inline std::string without_line_number(const std::string &line,
                                       const std::string &file = "main.cpp")
{
    TraceLine parts;
    if (!split_trace_line(line, &parts) || parts.file != file)
        return line;
    return parts.function + ": " + parts.text;
}

// The message alone of a line that function in file wrote, or the whole
// line when its prefix names anything else, so that a wrong prefix shows up
// as a mismatch instead of being cut away unseen.
inline std::string message_of(const std::string &line, const std::string &file,
                              const std::string &function)
{
    TraceLine parts;
    if (!split_trace_line(line, &parts) || parts.file != file ||
        parts.function != function)
        return line;
    return parts.text;
}

inline Lines messages_of(const Lines &lines, const std::string &file,
                         const std::string &function)
{
    Lines messages;
    for (const auto &line : lines)
        messages.push_back(message_of(line, file, function));
    return messages;
}

inline Lines without_line_numbers(const Lines &lines)
{
    Lines messages;
    for (const auto &line : lines)
        messages.push_back(without_line_number(line));
    return messages;
}

/* ---- The trace recorder ---- */

// Milliseconds on the performance counter, the clock the trace times use.
inline double now_ms()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// Every line the program traced since the recording started, in order, and
// when each one left.  The program's timer thread traces too: a test that
// reads while a run goes on takes a copy, timed_lines_so_far(); one that
// reads once the program's threads are still reads traced directly.
inline Lines traced;
inline std::vector<double> traced_at_ms;
inline SRWLOCK traced_lock = SRWLOCK_INIT;

inline void record_trace(const char *line)
{
    double at = now_ms();
    AcquireSRWLockExclusive(&traced_lock);
    traced.push_back(line);
    traced_at_ms.push_back(at);
    ReleaseSRWLockExclusive(&traced_lock);
}

inline void start_trace_recording()
{
    AcquireSRWLockExclusive(&traced_lock);
    traced.clear();
    traced_at_ms.clear();
    ReleaseSRWLockExclusive(&traced_lock);
    trace_observer = record_trace;
}

inline void stop_trace_recording() { trace_observer = nullptr; }

struct TimedLine {
    double at_ms;
    std::string line;
};

inline std::vector<TimedLine> timed_lines_so_far()
{
    std::vector<TimedLine> lines;
    AcquireSRWLockShared(&traced_lock);
    for (size_t i = 0; i < traced.size(); i++)
        lines.push_back({ traced_at_ms[i], traced[i] });
    ReleaseSRWLockShared(&traced_lock);
    return lines;
}

/* ---- Seam entries ---- */

// Puts value in place of entry (a seam's entry, such as
// window_api.post_window_message, or a global of the program) for as long as
// the guard lives, and puts back what was there when it goes, however the
// test leaves its scope:
//     ScopedSwap read(window_api.read_monitor_info, fake_read_monitor_info);
// As a fixture's member it holds for the whole test, from before SetUp to
// after TearDown.
template <typename T> class ScopedSwap {
public:
    ScopedSwap(T &entry, T value) : entry_(entry), saved_(entry) { entry_ = value; }
    ~ScopedSwap() { entry_ = saved_; }
    ScopedSwap(const ScopedSwap &) = delete;
    ScopedSwap &operator=(const ScopedSwap &) = delete;

private:
    T &entry_;
    T saved_;
};

/* ---- The accessibility features, as a system that has them ---- */

// What accessibility_api.system_parameters reads and writes in a test (Wine
// has none of the features): the three records, calls that may be refused,
// and how many changes were asked for.
struct AccessibilityFeatures {
    STICKYKEYS sticky;
    TOGGLEKEYS toggle;
    FILTERKEYS filter;
};

inline AccessibilityFeatures fake_features;
inline bool fake_refuses_reads, fake_refuses_changes;
inline int fake_changes;

inline AccessibilityFeatures features_with(DWORD sticky, DWORD toggle, DWORD filter)
{
    AccessibilityFeatures f;
    memset(&f, 0, sizeof f);
    f.sticky = { sizeof f.sticky, sticky };
    f.toggle = { sizeof f.toggle, toggle };
    f.filter = { sizeof f.filter, filter, 300, 500, 33, 0 };
    return f;
}

inline BOOL WINAPI fake_system_parameters(UINT action, UINT size, PVOID data, UINT)
{
    void *record = NULL;
    UINT expected = 0;
    bool change = false;
    switch (action) {
    case SPI_SETSTICKYKEYS: change = true; /* fall through */
    case SPI_GETSTICKYKEYS: record = &fake_features.sticky; expected = sizeof(STICKYKEYS); break;
    case SPI_SETTOGGLEKEYS: change = true; /* fall through */
    case SPI_GETTOGGLEKEYS: record = &fake_features.toggle; expected = sizeof(TOGGLEKEYS); break;
    case SPI_SETFILTERKEYS: change = true; /* fall through */
    case SPI_GETFILTERKEYS: record = &fake_features.filter; expected = sizeof(FILTERKEYS); break;
    default: break;
    }
    if (!record || size != expected || *(UINT *)data != expected ||
        (change ? fake_refuses_changes : fake_refuses_reads)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (change) {
        fake_changes++;
        memcpy(record, data, size);
    } else {
        memcpy(data, record, size);
    }
    return TRUE;
}

inline bool operator==(const AccessibilityFeatures &a, const AccessibilityFeatures &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// The fake in place, holding before, for as long as the guard lives.
class FakeAccessibility {
public:
    explicit FakeAccessibility(const AccessibilityFeatures &before)
        : swap_(accessibility_api.system_parameters, fake_system_parameters)
    {
        fake_features = before;
        fake_refuses_reads = fake_refuses_changes = false;
        fake_changes = 0;
    }

private:
    ScopedSwap<BOOL (WINAPI *)(UINT, UINT, PVOID, UINT)> swap_;
};

/* ---- The platform's limits ---- */

// The longest timeout in seconds that this system's multimedia timer runs,
// asked of the platform directly rather than through the program.
inline int timer_limit_secs()
{
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR)
        return 0;
    return (int)(caps.wPeriodMax / 1000);
}

/* ---- Messages ---- */

// Handles what is queued for this thread and what keeps arriving, until
// nothing has come for quiet_ms or total_ms have passed, whichever is first;
// tells whether the quit message came (the loop would end there, so it is
// where handling stops).  Bounded by time, not by a number of messages: a
// window that is never validated sends WM_PAINT for ever.
inline bool flush_events(DWORD total_ms = 200, DWORD quiet_ms = 50)
{
    const ULONGLONG end = GetTickCount64() + total_ms;
    MSG msg;
    for (;;) {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return true;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (GetTickCount64() >= end)
                return false;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        DWORD wait = (DWORD)std::min<ULONGLONG>(quiet_ms, end - now);
        if (MsgWaitForMultipleObjects(0, NULL, FALSE, wait, QS_ALLINPUT) != WAIT_OBJECT_0)
            return false;
    }
}

/* ---- The program's drawing objects and windows ---- */

// The brush and cursor that the window classes take come from the
// program's own pair, make_drawing_objects and release_drawing_objects
// (covering_window.h), as in start-up and the main window's close; the
// release is called once the classes are gone, and deletes only what is
// still the object it was (unregistering a class deletes its brush, and a test may
// leave a picture handle that names no bitmap any more).

// A test on the program's own windows: the drawing objects made before it,
// and after it every window closed, the classes unregistered and the
// program's window state as it was before start-up.
class ProgramWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h_instance = GetModuleHandleA(NULL);
        make_drawing_objects();
    }

    void TearDown() override
    {
        for (int n = 1; n < num_windows; n++)
            if (IsWindow(child_hwnds[n]))
                DestroyWindow(child_hwnds[n]);
        if (IsWindow(main_hwnd))
            DestroyWindow(main_hwnd);
        flush_events();
        UnregisterClassA("TalAppClass", GetModuleHandleA(NULL));
        UnregisterClassA("TalChildClass", GetModuleHandleA(NULL));
        release_drawing_objects();
        main_hwnd = NULL;
        memset(child_hwnds, 0, sizeof child_hwnds);
        num_windows = 0;
        paint_count = 0;
    }
};

#endif
