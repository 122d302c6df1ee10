/*
 * Command-line fuzz: random tails of blanks, tabs, quotes, dashes, "=",
 * digits, option names and long tokens (0 to 2,000 characters, seeded)
 * handed to read_cmd_line in-process, each from the state of a fresh start.
 *
 *   cmdline_fuzz [--count N] [--seed S]
 *
 * After each call: every trace line it wrote is one of read_cmd_line's own
 * (watched through trace_observer), every value it called invalid is one
 * the timer cannot run, and timeout_msec is a whole number of seconds that
 * the timer runs.  A crash names the case and its tail before the process
 * dies.  Prints figures, then "size: ..." and "lost: ..." lines for the
 * stress table; exits 1 when anything was lost, 2 on bad usage.
 */
#include <windows.h>
#include <mmsystem.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "main.h"
#include "registry.h"
#include "timeout.h"
#include "trace.h"
#include "stress_random.h"

#define MAX_TAIL 2000

static int count = 100000;
static unsigned seed;

/* ---- the catalogue of read_cmd_line ---- */

static const char *const fixed_lines[] = {
    "Usage: wipeguard [options]",
    "  Options are",
    "  -h    --help        output this help message",
    "  -v    --version     output version information",
    "  -t N  --timeout=N   set timeout to N seconds",
    "  -s    --setup       set the stored timeout in the Timer Setup dialog",
    "wipeguard V0.97",
    "Copyright (C) 2026 Talvero, Inc.",
    "error parsing cmd line",
    "unable to allocate memory for argv array",
};
#define FIXED_LINES (sizeof fixed_lines / sizeof fixed_lines[0])
static const char invalid_head[] = "cmd line 't' arg ";
static const char invalid_tail[] = " is invalid";

static unsigned max_period_ms;

static long lines_seen[FIXED_LINES + 1];   /* the last: the invalid line */
static long foreign_lines;
static long wrongly_refused;
static long bad_timeouts;
static long timeouts_changed;
static int reports;

static std::string current_tail;
static long current_case;

static void report(const char *what, const char *detail)
{
    if (++reports > 20)
        return;
    printf("case %ld: %s: %s\n  tail (%u chars): \"", current_case, what,
           detail, (unsigned)current_tail.size());
    for (unsigned char c : current_tail)
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            putchar(c);
        else
            printf("\\x%02X", c);
    printf("\"\n");
}

/* The message of a read_cmd_line line, or NULL when the prefix is not
 * "[main.cpp, read_cmd_line(), line N] ". */
static const char *message_of(const char *line)
{
    static const char head[] = "[main.cpp, read_cmd_line(), line ";
    if (strncmp(line, head, sizeof head - 1) != 0)
        return NULL;
    const char *p = line + sizeof head - 1;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        p++;
    if (p == digits || strncmp(p, "] ", 2) != 0)
        return NULL;
    return p + 2;
}

/* The number of an invalid-value line, which must be one "%d" writes. */
static int invalid_value(const char *message, int *value)
{
    size_t head = sizeof invalid_head - 1, tail = sizeof invalid_tail - 1;
    size_t len = strlen(message);
    if (len <= head + tail || strncmp(message, invalid_head, head) != 0 ||
        strcmp(message + len - tail, invalid_tail) != 0)
        return 0;
    std::string number(message + head, len - head - tail);
    char text[16];
    long long v = strtoll(number.c_str(), NULL, 10);
    if (v < INT_MIN || v > INT_MAX)
        return 0;
    snprintf(text, sizeof text, "%d", (int)v);
    if (number != text)
        return 0;
    *value = (int)v;
    return 1;
}

static void watch_line(const char *line)
{
    const char *message = message_of(line);
    if (message) {
        for (size_t i = 0; i < FIXED_LINES; i++)
            if (strcmp(message, fixed_lines[i]) == 0) {
                lines_seen[i]++;
                return;
            }
        int value;
        if (invalid_value(message, &value)) {
            lines_seen[FIXED_LINES]++;
            /* A value the timer runs must be taken, never refused. */
            if (timeout_secs_valid(value, max_period_ms)) {
                wrongly_refused++;
                report("a runnable value was refused", line);
            }
            return;
        }
    }
    foreign_lines++;
    report("a line outside the catalogue", line);
}

/* ---- the tails ---- */


static unsigned below(unsigned n) { return next_random() % n; }

static const char *const words[] = {
    "-", "--", "-t", "-h", "-v", "-hv", "-ht", "-vt", "-x", "-?", "-:",
    "--t", "--ti", "--time", "--timeout", "--timeout=", "--h", "--help",
    "--help=", "--v", "--version", "--version=1", "--x", "---", "--=",
    "=", "==", "\"", "\"\"", "'", "\\", "\\\"", "+", "0", "1", "2", "3",
    "65", "66", "-1", "-0", "+5", "2147483", "2147484", "2147483647",
    "2147483648", "4294967295", "-2147483648", "-2147483649",
    "99999999999999999999", "0x10", "5x", " 7", "\t30", "1e3", "65535",
    "-t 5", "-t30", "-t 65", "-t 1", "--timeout=12", "--time 9", "--t=64",
    "--timeout 40", "-ht 3", "-t -5", "-t=5", "-t\t7",
};
#define WORDS (sizeof words / sizeof words[0])

/* Pieces of any kind, or (options_only) the option-like words alone, so
 * that some tails get far enough to set a timeout. */
static void add_piece(std::string &s, int options_only)
{
    switch (options_only ? 8 : below(12)) {
    case 0: s.append(1 + below(3), ' '); break;
    case 1: s.append(1 + below(2), '\t'); break;
    case 2: s += '"'; break;
    case 3: s.append(1 + below(3), '-'); break;
    case 4: s += '='; break;
    case 5:   /* digits, sometimes far more than any integer holds */
        for (unsigned n = 1 + (below(4) ? below(4) : below(40)); n; n--)
            s += (char)('0' + below(10));
        break;
    case 6:   /* a long token of printable characters */
        for (unsigned n = 1 + below(below(8) ? 64 : 1500); n; n--)
            s += (char)(0x21 + below(94));
        break;
    case 7:   /* any byte a command line can hold */
        s += (char)(1 + below(255));
        break;
    default: s += words[below(WORDS)]; break;
    }
    /* Options need separating blanks to be options. */
    if (below(3))
        s += ' ';
}

static void make_tail(std::string &s)
{
    s.clear();
    unsigned length;
    switch (below(4)) {
    case 0: length = below(21); break;
    case 1:
    case 2: length = below(201); break;
    default: length = below(MAX_TAIL + 1); break;
    }
    int options_only = below(3) == 0;
    while (s.size() < length)
        add_piece(s, options_only);
    s.resize(length);
}

/* ---- a crash names its case ---- */

static LONG WINAPI on_crash(EXCEPTION_POINTERS *info)
{
    printf("crash: exception 0x%08lX at %p\n",
           info->ExceptionRecord->ExceptionCode,
           info->ExceptionRecord->ExceptionAddress);
    report("crashed", "read_cmd_line");
    printf("lost: a crash in case %ld (seed %u)\n", current_case, seed);
    fflush(stdout);
    return EXCEPTION_EXECUTE_HANDLER;
}

static void set_posixly_correct(int on)
{
    /* The parser reads the process environment block; _putenv writes it
     * as well as the runtime's own copy. */
    _putenv(on ? "POSIXLY_CORRECT=1" : "POSIXLY_CORRECT=");
}

static int read_args(int argc, char **argv)
{
    seed = (unsigned)GetTickCount() | 1u;
    for (int i = 1; i < argc; i++) {
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (value && !strcmp(argv[i], "--count") && atoi(value) > 0)
            count = atoi(value);
        else if (value && !strcmp(argv[i], "--seed"))
            seed = (unsigned)strtoul(value, NULL, 0) | 1u;
        else {
            fprintf(stderr, "cmdline_fuzz: bad argument %s\n", argv[i]);
            return 0;
        }
        i++;
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (!read_args(argc, argv))
        return 2;
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* The parser's own complaints go to standard error, where the program
     * has nobody to read them; here they would drown the figures. */
    freopen("NUL", "w", stderr);
    SetUnhandledExceptionFilter(on_crash);

    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
        printf("cmdline_fuzz: timeGetDevCaps failed\n");
        return 1;
    }
    max_period_ms = caps.wPeriodMax;
    printf("command-line fuzz: seed %u, %d tails of 0 to %d characters; "
           "timer accepts 1..%u s\n", seed, count, MAX_TAIL,
           max_period_ms / 1000);

    rng_state = seed;
    trace_observer = watch_line;
    long total_length = 0, posix_cases = 0;
    ULONGLONG t0 = GetTickCount64();
    for (current_case = 0; current_case < count; current_case++) {
        make_tail(current_tail);
        total_length += (long)current_tail.size();
        int posix = below(8) == 0;
        posix_cases += posix;
        set_posixly_correct(posix);

        /* As at program start. */
        si_timeout.cur_setting = 20;
        timeout_msec = 20000;
        read_cmd_line(current_tail.c_str());

        if (timeout_msec != 20000)
            timeouts_changed++;
        if (timeout_msec % 1000 != 0 ||
            !timeout_secs_valid(timeout_msec / 1000, max_period_ms)) {
            bad_timeouts++;
            char text[32];
            snprintf(text, sizeof text, "%d", timeout_msec);
            report("timeout_msec the timer cannot run", text);
        }
        if (si_timeout.cur_setting != 20) {
            bad_timeouts++;
            report("the stored setting changed", "cur_setting");
        }
    }
    trace_observer = NULL;
    set_posixly_correct(0);
    double secs = (double)(GetTickCount64() - t0) / 1000.0;

    printf("tails: %d in %.1f s, %ld characters in all, %ld with "
           "POSIXLY_CORRECT\n", count, secs, total_length, posix_cases);
    printf("timeouts set: %ld; lines:", timeouts_changed);
    for (size_t i = 0; i < FIXED_LINES; i++)
        printf(" %ld", lines_seen[i]);
    printf(" (catalogue order), invalid-value lines %ld\n",
           lines_seen[FIXED_LINES]);
    printf("foreign lines: %ld, runnable values refused: %ld, bad timeouts: "
           "%ld\n", foreign_lines, wrongly_refused, bad_timeouts);

    long lost = foreign_lines + wrongly_refused + bad_timeouts;
    printf("size: %d tails of 0-%d chars, seed %u\n", count, MAX_TAIL, seed);
    if (!lost) {
        printf("lost: nothing\n");
        return 0;
    }
    printf("lost: %ld foreign line(s), %ld refused runnable value(s), %ld "
           "bad timeout(s)\n", foreign_lines, wrongly_refused, bad_timeouts);
    return 1;
}
