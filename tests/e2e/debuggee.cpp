// debuggee: the program that trace_reader's own tests read. It sends known
// strings to the debugger stream and ends with a known exit code.
//
//   debuggee echo CODE [ARGS...]   its command line, each arg, a UTF-16
//                                  string and one with CR LF; exits with CODE
//   debuggee env NAME              NAME=<its value>, or NAME unset
//   debuggee odd                   strings that cannot be shown as they are:
//                                  each one after a line "next=<what>", then
//                                  "end"
//   debuggee flood BYTES LENGTH SECONDS GO_FILE
//                                  "ready", then, once GO_FILE exists, BYTES
//                                  of lines of LENGTH characters, "flood N
//                                  xxx...", numbered from 0, as fast as the
//                                  reader takes them, while a thread of its
//                                  own wakes every 50 ms; SECONDS after
//                                  GO_FILE was there, one line with what that
//                                  thread saw:
//                                  "timer: ticks=N period_ms=50 late_max_ms=L
//                                   late_median_ms=M sent=LINES"
//
// The odd strings: one of 70,000 characters (its 16-bit length wraps), one of
// 65,535 (its length wraps to 0) and one whose memory cannot be read. (One
// that runs from readable memory into unreadable memory cannot be made under
// Wine: its debugger reads every page that is reserved, of any protection.)

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// What OutputDebugStringA raises; sent by hand, the string's address and
// length are ours to choose.
static const DWORD DEBUG_PRINT_EXCEPTION = 0x40010006;

// A debugger takes the exception as a debug string and continues it; with
// none attached it comes here, and is done with too.
static LONG CALLBACK swallow_debug_print(EXCEPTION_POINTERS *info)
{
    return info->ExceptionRecord->ExceptionCode == DEBUG_PRINT_EXCEPTION
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

static void raw_debug_string(const void *addr, ULONG_PTR length)
{
    ULONG_PTR args[2] = {length, (ULONG_PTR)addr};
    PVOID handler = AddVectoredExceptionHandler(1, swallow_debug_print);
    RaiseException(DEBUG_PRINT_EXCEPTION, 0, 2, args);
    RemoveVectoredExceptionHandler(handler);
}

static int cmd_echo(int argc, char **argv)
{
    char line[34000];
    snprintf(line, sizeof line, "cmdline=<%s>", GetCommandLineA());
    OutputDebugStringA(line);
    for (int i = 3; i < argc; i++) {
        snprintf(line, sizeof line, "arg=<%s>", argv[i]);
        OutputDebugStringA(line);
    }
    OutputDebugStringW(L"wide=<\x00e9>");
    OutputDebugStringA("crlf=<a\r\nb>");
    return atoi(argv[2]);
}

static int cmd_env(const char *name)
{
    char value[256], line[400];
    if (GetEnvironmentVariableA(name, value, sizeof value) > 0)
        snprintf(line, sizeof line, "%s=<%s>", name, value);
    else
        snprintf(line, sizeof line, "%s unset", name);
    OutputDebugStringA(line);
    return 0;
}

static void long_string(size_t chars)
{
    char *s = (char *)malloc(chars + 1);
    for (size_t i = 0; i < chars; i++)
        s[i] = (char)('a' + i % 26);
    s[chars] = '\0';
    OutputDebugStringA(s);
    free(s);
}

static int cmd_odd(void)
{
    OutputDebugStringA("next=<70000>");
    long_string(70000);
    OutputDebugStringA("next=<65535>");
    long_string(65535);
    OutputDebugStringA("next=<unreadable>");
    raw_debug_string((const void *)0x10, 12);
    OutputDebugStringA("end");
    return 0;
}

// ---- flood ------------------------------------------------------------------

enum { TICK_MS = 50, MAX_TICKS = 4096 };
static double lateness[MAX_TICKS];
static int ticks;
static volatile LONG stop_ticking;
static LARGE_INTEGER freq;

static double now_ms(void)
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)freq.QuadPart;
}

// Wakes on a fixed schedule and notes how late each wake is: a debugger that
// holds the program holds this thread too, and the wakes come late by as long.
static DWORD WINAPI ticker(void *)
{
    double next = now_ms() + TICK_MS;
    while (!stop_ticking && ticks < MAX_TICKS) {
        double wait = next - now_ms();
        if (wait > 0)
            Sleep((DWORD)wait);
        lateness[ticks++] = now_ms() - next;
        next += TICK_MS;
        // A wake that came very late does not make the next ones late too.
        if (next < now_ms())
            next = now_ms() + TICK_MS;
    }
    return 0;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static int cmd_flood(char **args)
{
    long bytes = atol(args[0]), length = atol(args[1]), seconds = atol(args[2]);
    if (bytes < 1 || length < 16 || length > 60000 || seconds < 1)
        return 2;
    // The test stops reading once it has seen this line, then says go: so
    // the whole flood meets a pipe that nobody reads, however long this
    // program took to start.
    OutputDebugStringA("ready");
    for (int waited = 0; GetFileAttributesA(args[3]) == INVALID_FILE_ATTRIBUTES; waited += 10) {
        if (waited > 60000)
            return 3;
        Sleep(10);
    }
    QueryPerformanceFrequency(&freq);
    double t0 = now_ms();
    HANDLE thread = CreateThread(NULL, 0, ticker, NULL, 0, NULL);
    char *line = (char *)malloc(length + 1);
    long lines = (bytes + length - 1) / length;
    for (long i = 0; i < lines; i++) {
        int n = snprintf(line, length + 1, "flood %ld ", i);
        memset(line + n, 'x', length - n);
        line[length] = '\0';
        OutputDebugStringA(line);
    }
    double left = seconds * 1000.0 - (now_ms() - t0);
    if (left > 0)
        Sleep((DWORD)left);
    InterlockedExchange(&stop_ticking, 1);
    WaitForSingleObject(thread, 5000);
    qsort(lateness, ticks, sizeof lateness[0], by_value);
    char report[200];
    snprintf(report, sizeof report,
             "timer: ticks=%d period_ms=%d late_max_ms=%.1f late_median_ms=%.1f sent=%ld",
             ticks, TICK_MS, ticks ? lateness[ticks - 1] : 0.0, ticks ? lateness[ticks / 2] : 0.0,
             lines);
    OutputDebugStringA(report);
    free(line);
    return 0;
}

// ---- main -------------------------------------------------------------------

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "echo") == 0)
        return cmd_echo(argc, argv);
    if (argc == 3 && strcmp(argv[1], "env") == 0)
        return cmd_env(argv[2]);
    if (argc == 2 && strcmp(argv[1], "odd") == 0)
        return cmd_odd();
    if (argc == 6 && strcmp(argv[1], "flood") == 0)
        return cmd_flood(argv + 2);
    fputs("usage: debuggee echo CODE [ARGS...] | env NAME | odd | flood BYTES LENGTH SECONDS GO_FILE\n",
          stderr);
    return 2;
}
