// The debug loop shared by trace_reader.exe and break_reader.exe.
//
// While a debug event is pending every thread of the program is suspended,
// its timers too. So the loop only ever copies: it reads the string out of
// the program, puts the copy on a queue and continues the program at once;
// a writer thread of ours does the slow part (converting, escaping, writing
// to a pipe that may not be read). When the reader's own output is not read,
// the queue fills up and lines are dropped and counted rather than holding
// the program: a program that covers the screens must never wait for the
// person reading its trace.

#include "debug_loop.h"

#include <psapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int opt_millis = 0;
int opt_stats = 0;
const char *opt_raw_tail = NULL;
const char *reader_name = "trace_reader";

LARGE_INTEGER start_count;
LARGE_INTEGER count_freq;

// Windows accepts command lines of up to 32767 characters.
enum { CMD_LINE_MAX = 32768 };
static char cmd_line[CMD_LINE_MAX];

static int reader_option(int argc, char **argv, int *i)
{
    const char *a = argv[*i];
    if (strcmp(a, "-m") == 0) {
        opt_millis = 1;
        return 1;
    }
    if (strcmp(a, "-s") == 0) {
        opt_stats = 1;
        return 1;
    }
    if (strcmp(a, "-c") == 0 && *i + 1 < argc) {
        opt_raw_tail = argv[++*i];
        return 1;
    }
    return 0;
}

int parse_reader_options(int argc, char **argv, int (*extra)(int argc, char **argv, int *i))
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        if (!reader_option(argc, argv, &i) && !(extra && extra(argc, argv, &i)))
            return 0;
    }
    if (i >= argc)
        return 0;
    // With -c the tail is the whole of the program's arguments.
    if (opt_raw_tail != NULL && i + 1 != argc)
        return 0;
    return i;
}

// ---- the command line ------------------------------------------------------

// Appends text to cmd_line at *len; 0 when it would not fit.
static int append_text(size_t *len, const char *text, size_t n)
{
    if (*len + n >= CMD_LINE_MAX)
        return 0;
    memcpy(cmd_line + *len, text, n);
    *len += n;
    cmd_line[*len] = '\0';
    return 1;
}

static int append_char(size_t *len, char c)
{
    return append_text(len, &c, 1);
}

// Appends one argument so that the C runtime's and CommandLineToArgvW's
// splitting give it back unchanged: quoted when empty or holding white space
// or quotes; inside quotes a run of backslashes is doubled when a quote (the
// inserted or the closing one) follows it, and kept as it is otherwise.
static int append_quoted(size_t *len, const char *arg)
{
    if (arg[0] != '\0' && strpbrk(arg, " \t\n\v\"") == NULL)
        return append_text(len, arg, strlen(arg));
    if (!append_char(len, '"'))
        return 0;
    for (const char *p = arg;; p++) {
        size_t slashes = 0;
        while (*p == '\\') {
            slashes++;
            p++;
        }
        if (*p == '\0') {
            for (size_t i = 0; i < slashes * 2; i++)
                if (!append_char(len, '\\'))
                    return 0;
            break;
        }
        size_t count = (*p == '"') ? slashes * 2 + 1 : slashes;
        for (size_t i = 0; i < count; i++)
            if (!append_char(len, '\\'))
                return 0;
        if (!append_char(len, *p))
            return 0;
    }
    return append_char(len, '"');
}

// The program name is always put in quotes: the runtime reads the first
// token up to the next quote without backslash rules, and a path may hold
// blanks. A name that itself holds a quote cannot be a file name anyway.
static int build_cmd_line(const char *program, char **args, int nargs)
{
    size_t len = 0;
    cmd_line[0] = '\0';
    if (strchr(program, '"') != NULL)
        return 0;
    if (!append_char(&len, '"') || !append_text(&len, program, strlen(program)) ||
        !append_char(&len, '"'))
        return 0;
    if (opt_raw_tail != NULL)
        return append_char(&len, ' ') &&
               append_text(&len, opt_raw_tail, strlen(opt_raw_tail));
    for (int i = 0; i < nargs; i++)
        if (!append_char(&len, ' ') || !append_quoted(&len, args[i]))
            return 0;
    return 1;
}

static unsigned long millis_since_start(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (unsigned long)((now.QuadPart - start_count.QuadPart) * 1000 / count_freq.QuadPart);
}

// ---- text ------------------------------------------------------------------

size_t escape_line(const char *text, size_t n, char *out)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 && c != '\t') {
            out[k++] = '\\';
            out[k++] = 'x';
            out[k++] = hex[c >> 4];
            out[k++] = hex[c & 15];
        } else {
            out[k++] = (char)c;
        }
    }
    return k;
}

// The conversion itself: bytes written, -1 when nothing converted; *lossy
// when some characters came out as the code page's default character.
static long text_from_utf16(const WCHAR *w, size_t n, UINT cp, char *out, size_t cap, int *lossy)
{
    *lossy = 0;
    if (n == 0)
        return 0;
    // UTF-8 takes neither the best-fit flag nor a default character; it
    // reports what it cannot encode (a lone surrogate) by failing instead.
    if (cp == CP_UTF8) {
        int got = WideCharToMultiByte(cp, WC_ERR_INVALID_CHARS, w, (int)n, out, (int)cap,
                                      NULL, NULL);
        if (got > 0)
            return got;
        *lossy = 1;
        got = WideCharToMultiByte(cp, 0, w, (int)n, out, (int)cap, NULL, NULL);
        return got > 0 ? got : -1;
    }
    // Without WC_NO_BEST_FIT_CHARS an "e" would quietly stand in for an "é"
    // that the code page lacks, and nobody would know.
    BOOL used_default = FALSE;
    int got = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w, (int)n, out, (int)cap, NULL,
                                  &used_default);
    if (got <= 0)
        return -1;
    *lossy = used_default ? 1 : 0;
    return got;
}

size_t utf16_line(const WCHAR *w, size_t n, UINT cp, char *out, size_t cap, char *note,
                  size_t note_cap)
{
    int lossy = 0;
    long got = text_from_utf16(w, n, cp, out, cap, &lossy);
    note[0] = '\0';
    if (got < 0) {
        snprintf(note, note_cap,
                 "%s: a UTF-16 string of %lu units did not convert to code page %u (error %lu)",
                 reader_name, (unsigned long)n, cp, GetLastError());
        return 0;
    }
    if (lossy)
        snprintf(note, note_cap,
                 "%s: the line above lost characters: it came as UTF-16 and code page %u "
                 "cannot show them all",
                 reader_name, cp);
    return (size_t)got;
}

// ---- the queue and its writer -----------------------------------------------

// One line waiting to be written: the program's string as copied (bytes, or
// UTF-16 units when wide), or a line of ours; note, when set, is a line of
// ours that follows it.
struct Entry {
    char *data;
    size_t len;       // bytes in data
    int wide;
    int to_stderr;
    unsigned long ms;
    char *note;
};

// The ring has a little room beyond QUEUE_LINES for the lines that must be
// written whatever the bound says (the figures, the last count of drops).
enum { RING_SLACK = 64, RING_SIZE = QUEUE_LINES + RING_SLACK };
static Entry queue[RING_SIZE];
static int queue_head, queue_count;
static size_t queue_bytes;
// Lines dropped since the last "dropped" line was queued.
static unsigned long dropped;
// Set when the program has ended: the writer empties the queue and stops.
static int queue_closed;
static CRITICAL_SECTION queue_lock;
static CONDITION_VARIABLE queue_ready;

static char *copy_text(const char *text)
{
    size_t n = strlen(text);
    char *p = (char *)malloc(n + 1);
    if (p != NULL)
        memcpy(p, text, n + 1);
    return p;
}

// Makes e a line of the reader's own with a copy of text; 0 when there is no
// memory for the copy.
static int text_entry(Entry *e, const char *text, int to_stderr, unsigned long ms)
{
    memset(e, 0, sizeof *e);
    e->data = copy_text(text);
    if (e->data == NULL)
        return 0;
    e->len = strlen(text);
    e->to_stderr = to_stderr;
    e->ms = ms;
    return 1;
}

// Called with the lock held, once the room is known to be there.
static void put_locked(const Entry *e)
{
    queue[(queue_head + queue_count) % RING_SIZE] = *e;
    queue_count++;
    queue_bytes += e->len;
}

// Queues the line that says how many were dropped, if any were; called with
// the lock held, when there is room for it.
static void put_dropped_locked(unsigned long ms)
{
    if (dropped == 0)
        return;
    char text[128];
    snprintf(text, sizeof text, "%s: dropped %lu lines here: its output was not read in time",
             reader_name, dropped);
    Entry d;
    if (!text_entry(&d, text, 0, ms))
        return;
    put_locked(&d);
    dropped = 0;
}

// Queues e, or drops and counts it. A line that goes in after a drop comes
// after the count of what was lost before it, where the gap is.
static void queue_entry(Entry *e, int must)
{
    EnterCriticalSection(&queue_lock);
    int lines = dropped > 0 ? 2 : 1;
    int taken = must ? queue_count + lines <= RING_SIZE
                     : queue_count + lines <= QUEUE_LINES && queue_bytes + e->len <= QUEUE_BYTES;
    if (taken) {
        put_dropped_locked(e->ms);
        put_locked(e);
    } else {
        dropped++;
    }
    LeaveCriticalSection(&queue_lock);
    WakeConditionVariable(&queue_ready);
    if (!taken) {
        free(e->data);
        free(e->note);
    }
}

void reader_line(int to_stderr, int must, const char *text)
{
    Entry e;
    if (text_entry(&e, text, to_stderr, millis_since_start()))
        queue_entry(&e, must);
}

// The writer's buffers: a string converted from UTF-16 takes up to 4 bytes
// a unit, and escaping takes up to 4 bytes a byte.
enum { CONVERTED_MAX = (TEXT_MAX + 1) * 4, LINE_MAX = CONVERTED_MAX * 4 + 32 };
static char converted[CONVERTED_MAX];
static char line_out[LINE_MAX];

// The time goes before the lines of standard output only: the reader's own
// lines on standard error keep the form they are documented with.
static void write_one(FILE *to, unsigned long ms, const char *text, size_t n)
{
    size_t k = 0;
    if (opt_millis && to == stdout)
        k += sprintf(line_out, "%8lu ", ms);
    k += escape_line(text, n, line_out + k);
    line_out[k++] = '\n';
    fwrite(line_out, 1, k, to);
}

// Writes one entry and its notes, each as a line, and flushes: the tests read
// the lines while the program still runs.
static void write_entry(const Entry *e)
{
    FILE *to = e->to_stderr ? stderr : stdout;
    if (!e->wide) {
        write_one(to, e->ms, e->data, e->len);
    } else {
        char note[192];
        size_t n = utf16_line((const WCHAR *)e->data, e->len / sizeof(WCHAR), GetACP(),
                              converted, sizeof converted, note, sizeof note);
        // A string that did not convert at all is shown by its note alone.
        if (n > 0 || note[0] == '\0' || e->len == 0)
            write_one(to, e->ms, converted, n);
        if (note[0] != '\0')
            write_one(to, e->ms, note, strlen(note));
    }
    if (e->note != NULL)
        write_one(to, e->ms, e->note, strlen(e->note));
    fflush(to);
}

static DWORD WINAPI writer_thread(void *)
{
    for (;;) {
        Entry e;
        EnterCriticalSection(&queue_lock);
        while (queue_count == 0 && !queue_closed)
            SleepConditionVariableCS(&queue_ready, &queue_lock, INFINITE);
        if (queue_count == 0) {
            LeaveCriticalSection(&queue_lock);
            return 0;
        }
        e = queue[queue_head];
        queue_head = (queue_head + 1) % RING_SIZE;
        queue_count--;
        queue_bytes -= e.len;
        LeaveCriticalSection(&queue_lock);
        write_entry(&e);
        free(e.data);
        free(e.note);
    }
}

// ---- reading the program's strings -------------------------------------------

// Reads n bytes at addr, page by page once a whole read fails, so that a
// string running into unreadable memory still gives what lay before it.
// Returns the bytes read; *err is the error of the read that stopped it.
static size_t read_memory(HANDLE process, const BYTE *addr, BYTE *buf, size_t n, DWORD *err)
{
    SIZE_T got = 0;
    *err = 0;
    if (n == 0)
        return 0;
    if (ReadProcessMemory(process, addr, buf, n, &got) && got == n)
        return n;
    size_t done = 0;
    while (done < n) {
        size_t to_page_end = 4096 - ((ULONG_PTR)(addr + done) & 4095);
        size_t chunk = n - done < to_page_end ? n - done : to_page_end;
        got = 0;
        if (!ReadProcessMemory(process, addr + done, buf + done, chunk, &got) || got != chunk) {
            *err = GetLastError();
            return done + got;
        }
        done += chunk;
    }
    return done;
}

// Index of the first NUL unit in buf[0..units), or units when none.
static size_t find_nul(const BYTE *buf, size_t units, int unit)
{
    for (size_t i = 0; i < units; i++)
        if (unit == 1 ? buf[i] == 0 : ((const WCHAR *)buf)[i] == 0)
            return i;
    return units;
}

// The copy of the string being read.
static BYTE string_buf[(TEXT_MAX + 1) * 2];

// Copies the program's string and queues it with a note when it could not
// be copied whole. The length the event gives counts the terminating NUL and
// is 16 bits wide: a string of 65,535 characters or more has it wrapped, so
// a string that does not end where its length says is read on to its NUL,
// up to TEXT_MAX characters.
static void on_debug_string(HANDLE process, const OUTPUT_DEBUG_STRING_INFO *info)
{
    const int unit = info->fUnicode ? 2 : 1;
    const BYTE *addr = (const BYTE *)info->lpDebugStringData;
    size_t reported = info->nDebugStringLength;
    size_t want = reported == 0 ? 1 : reported;
    DWORD err = 0;
    size_t got = read_memory(process, addr, string_buf, want * unit, &err) / unit;
    size_t text = find_nul(string_buf, got, unit);
    // The length wrapped, or the program lied: read on to the NUL.
    if (text == got && got == want && err == 0) {
        size_t more = (TEXT_MAX + 1) - got;
        got += read_memory(process, addr + got * unit, string_buf + got * unit, more * unit,
                           &err) / unit;
        text = find_nul(string_buf, got, unit);
    }
    char note[192];
    note[0] = '\0';
    int has_nul = text < got;
    if (!has_nul && err != 0) {
        if (got == 0)
            snprintf(note, sizeof note,
                     "%s: a string of %lu characters at 0x%08lX could not be read (error %lu)",
                     reader_name, (unsigned long)reported, (unsigned long)(ULONG_PTR)addr,
                     (unsigned long)err);
        else
            snprintf(note, sizeof note,
                     "%s: the line above is cut after %lu characters: the rest of the string "
                     "at 0x%08lX could not be read (error %lu)",
                     reader_name, (unsigned long)got, (unsigned long)(ULONG_PTR)addr,
                     (unsigned long)err);
    } else if (!has_nul) {
        text = got > TEXT_MAX ? (size_t)TEXT_MAX : got;
        snprintf(note, sizeof note,
                 "%s: the line above is cut after %lu characters: the string is longer",
                 reader_name, (unsigned long)TEXT_MAX);
    }
    Entry e;
    memset(&e, 0, sizeof e);
    e.ms = millis_since_start();
    e.wide = unit == 2;
    if (!has_nul && got == 0) {
        // Nothing to show but the note, which is then the line itself.
        e.data = copy_text(note);
        e.len = e.data ? strlen(e.data) : 0;
        e.wide = 0;
    } else {
        e.len = text * unit;
        e.data = (char *)malloc(e.len + 1);
        if (e.data != NULL)
            memcpy(e.data, string_buf, e.len);
        if (note[0] != '\0')
            e.note = copy_text(note);
    }
    if (e.data == NULL) {
        free(e.note);
        EnterCriticalSection(&queue_lock);
        dropped++;
        LeaveCriticalSection(&queue_lock);
        return;
    }
    queue_entry(&e, 0);
}

// ---- figures (-s) ------------------------------------------------------------

// Peak memory figures seen so far, and the program's threads with the CPU
// times of those that have ended already.
enum { MAX_THREADS = 256, SAMPLE_MS = 50 };
static SIZE_T peak_working_set;
static SIZE_T peak_private;
static DWORD thread_ids[MAX_THREADS];
static HANDLE thread_handles[MAX_THREADS];
static int num_threads;
static unsigned long long ended_user_ms;
static unsigned long long ended_kernel_ms;

static unsigned long long filetime_ms(const FILETIME *ft)
{
    ULARGE_INTEGER v;
    v.LowPart = ft->dwLowDateTime;
    v.HighPart = ft->dwHighDateTime;
    return v.QuadPart / 10000;
}

static void sample_memory(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS_EX mem;
    memset(&mem, 0, sizeof mem);
    mem.cb = sizeof mem;
    if (!GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS *)&mem, sizeof mem))
        return;
    if (mem.PeakWorkingSetSize > peak_working_set)
        peak_working_set = mem.PeakWorkingSetSize;
    if (mem.PeakPagefileUsage > peak_private)
        peak_private = mem.PeakPagefileUsage;
}

static int thread_times_ms(HANDLE thread, unsigned long long *user_ms, unsigned long long *kernel_ms)
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user))
        return 0;
    *user_ms = filetime_ms(&user);
    *kernel_ms = filetime_ms(&kernel);
    return 1;
}

static void thread_started(DWORD id, HANDLE handle)
{
    if (num_threads == MAX_THREADS || handle == NULL)
        return;
    thread_ids[num_threads] = id;
    thread_handles[num_threads] = handle;
    num_threads++;
}

// The handle dies when the exit event is continued, so its times are taken
// now and kept.
static void thread_ended(DWORD id)
{
    for (int i = 0; i < num_threads; i++) {
        if (thread_ids[i] != id)
            continue;
        unsigned long long user_ms, kernel_ms;
        if (thread_times_ms(thread_handles[i], &user_ms, &kernel_ms)) {
            ended_user_ms += user_ms;
            ended_kernel_ms += kernel_ms;
        }
        num_threads--;
        thread_ids[i] = thread_ids[num_threads];
        thread_handles[i] = thread_handles[num_threads];
        return;
    }
}

HANDLE debuggee_thread(DWORD id)
{
    for (int i = 0; i < num_threads; i++)
        if (thread_ids[i] == id)
            return thread_handles[i];
    return NULL;
}

// Queues the -s line; taken while the process handle still answers.
static void queue_stats(HANDLE process)
{
    sample_memory(process);
    unsigned long long user_ms = ended_user_ms, kernel_ms = ended_kernel_ms;
    for (int i = 0; i < num_threads; i++) {
        unsigned long long u, k;
        if (thread_times_ms(thread_handles[i], &u, &k)) {
            user_ms += u;
            kernel_ms += k;
        }
    }
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(process, &created, &ended, &kernel, &user)) {
        if (filetime_ms(&user) > user_ms)
            user_ms = filetime_ms(&user);
        if (filetime_ms(&kernel) > kernel_ms)
            kernel_ms = filetime_ms(&kernel);
    }
    char text[192];
    snprintf(text, sizeof text, "%s: peak_working_set=%lu peak_private=%lu user_ms=%llu kernel_ms=%llu",
             reader_name, (unsigned long)peak_working_set, (unsigned long)peak_private, user_ms,
             kernel_ms);
    reader_line(1, 1, text);
}

// ---- the loop -------------------------------------------------------------------

static const char *exception_name(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer divide by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    default: return "exception";
    }
}

// Windows 10 and later give UTF-16 strings (OutputDebugStringW) as they
// were sent only to a debugger that waits with WaitForDebugEventEx; the
// plain call gets them already squeezed into the ANSI code page, unknown
// characters lost without a word. Older systems lack the Ex call.
typedef BOOL(WINAPI *WaitFn)(DEBUG_EVENT *, DWORD);

static WaitFn wait_function(void)
{
    HMODULE k32 = GetModuleHandleA("kernel32.dll");
    WaitFn fn = k32 ? (WaitFn)(void *)GetProcAddress(k32, "WaitForDebugEventEx") : NULL;
    return fn ? fn : WaitForDebugEvent;
}

// Runs the debug loop until the program ends; returns its exit code.
static int debug_loop(HANDLE process, const DebugHooks *hooks)
{
    WaitFn wait_for = wait_function();
    int seen_first_breakpoint = 0;
    for (;;) {
        DEBUG_EVENT ev;
        if (!wait_for(&ev, opt_stats ? (DWORD)SAMPLE_MS : INFINITE)) {
            if (opt_stats && GetLastError() == ERROR_SEM_TIMEOUT) {
                sample_memory(process);
                continue;
            }
            char text[96];
            snprintf(text, sizeof text, "%s: WaitForDebugEvent failed: %lu", reader_name,
                     GetLastError());
            reader_line(1, 1, text);
            return EXIT_CANNOT_RUN;
        }
        DWORD status = DBG_CONTINUE;
        // Every stop is a chance to sample: a short-lived program may end
        // before the first timed sample.
        if (opt_stats && ev.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
            sample_memory(process);
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (hooks->on_create)
                hooks->on_create(process, ev.u.CreateProcessInfo.hFile,
                                 (DWORD)(ULONG_PTR)ev.u.CreateProcessInfo.lpBaseOfImage);
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            thread_started(ev.dwThreadId, ev.u.CreateProcessInfo.hThread);
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            thread_started(ev.dwThreadId, ev.u.CreateThread.hThread);
            break;
        case EXIT_THREAD_DEBUG_EVENT:
            thread_ended(ev.dwThreadId);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            on_debug_string(process, &ev.u.DebugString);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD *rec = &ev.u.Exception.ExceptionRecord;
            // The loader's breakpoint, raised once when the process starts,
            // is ours to swallow; everything else belongs to the program.
            if (rec->ExceptionCode == EXCEPTION_BREAKPOINT && !seen_first_breakpoint) {
                seen_first_breakpoint = 1;
                if (hooks->on_loader_break)
                    hooks->on_loader_break(process);
                break;
            }
            if (hooks->on_exception && hooks->on_exception(process, ev.dwThreadId, rec))
                break;
            status = DBG_EXCEPTION_NOT_HANDLED;
            if (!ev.u.Exception.dwFirstChance) {
                char text[128];
                snprintf(text, sizeof text, "%s: unhandled %s 0x%08lX at %p", reader_name,
                         exception_name(rec->ExceptionCode), rec->ExceptionCode,
                         rec->ExceptionAddress);
                reader_line(1, 1, text);
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT: {
            // The process handle still gives its peak figures and times
            // here; once continued, Wine forgets them.
            if (opt_stats)
                queue_stats(process);
            int code = (int)ev.u.ExitProcess.dwExitCode;
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
            return code;
        }
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
}

int run_debuggee(const char *program, char **args, int nargs, const DebugHooks *hooks)
{
    if (!build_cmd_line(program, args, nargs)) {
        fprintf(stderr, "%s: command line too long or program name holds a quote\n", reader_name);
        return EXIT_USAGE;
    }
    // Lines end in a bare LF whatever the CRT's text mode would make of it.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A program started under a debugger gets the debug heap unless told
    // otherwise, and its memory figures would not be those of a normal run.
    SetEnvironmentVariableA("_NO_DEBUG_HEAP", "1");

    InitializeCriticalSection(&queue_lock);
    InitializeConditionVariable(&queue_ready);
    HANDLE writer = CreateThread(NULL, 0, writer_thread, NULL, 0, NULL);
    if (writer == NULL) {
        fprintf(stderr, "%s: cannot start the writer thread: error %lu\n", reader_name,
                GetLastError());
        return EXIT_CANNOT_RUN;
    }

    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    memset(&pi, 0, sizeof pi);
    QueryPerformanceFrequency(&count_freq);
    QueryPerformanceCounter(&start_count);
    int code;
    if (!CreateProcessA(NULL, cmd_line, NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL,
                        &si, &pi)) {
        DWORD err = GetLastError();
        char text[CMD_LINE_MAX + 64];
        snprintf(text, sizeof text, "%s: cannot run %s: error %lu", reader_name, program, err);
        reader_line(1, 1, text);
        code = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? EXIT_NOT_FOUND
                                                                            : EXIT_CANNOT_RUN;
    } else {
        code = debug_loop(pi.hProcess, hooks);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }

    // What was dropped at the very end is said too, after everything else.
    EnterCriticalSection(&queue_lock);
    if (queue_count < RING_SIZE)
        put_dropped_locked(millis_since_start());
    queue_closed = 1;
    LeaveCriticalSection(&queue_lock);
    WakeConditionVariable(&queue_ready);
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    return code;
}
