/*
 * How long programs take from their creation until their windows show,
 * measured the same way for each of them and without a debugger attached
 * (under a debugger every DLL load and trace line becomes a round trip to it,
 * and the programs differ in how many of those they make).
 *
 *   startup_bench [--runs R] WINDOWS COMMAND-LINE [WINDOWS COMMAND-LINE]...
 *
 * For every program: the counter is read, the program is created with
 * CreateProcess, and the windows of its first thread are polled every
 * millisecond until WINDOWS of them are visible (WS_VISIBLE, which ShowWindow sets before
 * it returns); that moment, less the first reading, is the program's
 * start-up.  The program is then left to end by itself (it must, within
 * 15 s).  The programs take turns, in the given order and then reversed,
 * R runs each (default 15), with a pause between runs so that the previous
 * program's teardown does not overlap the next start.  Prints one line per
 * run and per program the median, minimum and maximum, and each program's
 * median over the first one's.  Exits 1 when a program cannot be started,
 * does not show its windows within 10 s or does not end.
 */
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

enum { SHOW_DEADLINE_MS = 10000, EXIT_DEADLINE_MS = 15000, PAUSE_MS = 300 };

struct Program {
    int windows;
    const char *command_line;
    std::vector<double> ms;
};

static std::vector<Program> programs;
static int runs = 15;
static LARGE_INTEGER freq;

static double now_ms(void)
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)freq.QuadPart;
}

static BOOL CALLBACK count_visible(HWND hwnd, LPARAM data)
{
    if (IsWindowVisible(hwnd))
        ++*(int *)data;
    return TRUE;
}

/* Only the windows of the program's first thread, which is where both
 * programs make theirs: far fewer server requests per poll than walking
 * every window of the desktop, so the poll hardly slows the start it
 * watches. */
static int visible_windows(DWORD thread_id)
{
    int visible = 0;
    EnumThreadWindows(thread_id, count_visible, (LPARAM)&visible);
    return visible;
}

/* One start of one program; its start-up in ms, or a negative value. */
static double start_once(const Program *p)
{
    char line[4096];
    snprintf(line, sizeof line, "%s", p->command_line);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    double t0 = now_ms();
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "startup_bench: cannot start %s: error %lu\n", p->command_line,
                GetLastError());
        return -1;
    }
    double shown = -1;
    while (now_ms() - t0 < SHOW_DEADLINE_MS) {
        if (visible_windows(pi.dwThreadId) >= p->windows) {
            shown = now_ms() - t0;
            break;
        }
        if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0)
            break;   /* ended before showing them: counted as a failure */
    }
    int ended = WaitForSingleObject(pi.hProcess, EXIT_DEADLINE_MS) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (shown < 0)
        fprintf(stderr, "startup_bench: %s did not show %d window(s)\n", p->command_line,
                p->windows);
    else if (!ended)
        fprintf(stderr, "startup_bench: %s did not end within %d ms\n", p->command_line,
                EXIT_DEADLINE_MS);
    return ended ? shown : -1;
}

static int read_args(int argc, char **argv)
{
    int i = 1;
    if (i + 1 < argc && !strcmp(argv[i], "--runs")) {
        runs = atoi(argv[i + 1]);
        i += 2;
    }
    for (; i + 1 < argc; i += 2) {
        Program p;
        p.windows = atoi(argv[i]);
        p.command_line = argv[i + 1];
        if (p.windows < 1)
            return 0;
        programs.push_back(p);
    }
    return i == argc && runs >= 1 && !programs.empty();
}

int main(int argc, char **argv)
{
    if (!read_args(argc, argv)) {
        fprintf(stderr, "usage: startup_bench [--runs R] WINDOWS COMMAND-LINE...\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    QueryPerformanceFrequency(&freq);
    timeBeginPeriod(1);   /* the poll's and the pauses' 1 ms sleeps */

    const size_t n = programs.size();
    for (int r = 0; r < runs; r++) {
        for (size_t j = 0; j < n; j++) {
            Program *p = &programs[r % 2 ? n - 1 - j : j];
            Sleep(PAUSE_MS);
            double ms = start_once(p);
            if (ms < 0)
                return 1;
            p->ms.push_back(ms);
            printf("  run %2d  %8.1f ms  %s\n", r + 1, ms, p->command_line);
        }
    }
    double first = 0;
    for (size_t j = 0; j < n; j++) {
        std::vector<double> s = programs[j].ms;
        std::sort(s.begin(), s.end());
        double med = s.size() % 2 ? s[s.size() / 2]
                                  : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2.0;
        if (j == 0)
            first = med;
        printf("startup: median %.1f ms (min %.1f, max %.1f, %zu runs, %d window(s)) "
               "ratio %.3f  %s\n",
               med, s.front(), s.back(), s.size(), programs[j].windows, med / first,
               programs[j].command_line);
    }
    timeEndPeriod(1);
    return 0;
}
