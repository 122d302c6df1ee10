// trace_reader: start a program under the Win32 debugging interface and copy
// every string it writes to the debugger output stream (OutputDebugString) to
// standard output, one string per line, flushed as soon as it arrives.
//
//   trace_reader [-m] [-s] [-b NAME=ADDR]... [-w NAME=ADDR]... program [args...]
//   trace_reader [-m] [-s] [-b NAME=ADDR]... [-w NAME=ADDR]... -c TAIL program
//
//   -m       put the time before each line: the milliseconds since the
//            program was started, right-aligned in 8 columns, then one blank:
//            "     187 [main.cpp, WinMain(), line 40] OS version 10.0".
//            Beyond 99999999 ms the number simply takes more columns.
//   -s       when the program ends, write one line to standard error:
//            "trace_reader: peak_working_set=N peak_private=N user_ms=N kernel_ms=N"
//            (peak working set and peak private bytes, that is the peak page
//            file usage, in bytes; CPU times in ms, all threads together).
//            Wine forgets a process's memory figures once it has ended and
//            reports no CPU times for other processes, so the peaks are also
//            sampled every 50 ms and at every debug event while it runs, and
//            the times are summed over its threads; Windows gives the same
//            figures either way.
//   -c TAIL  give the program TAIL, byte for byte, as its command-line tail:
//            the command line becomes "program" TAIL (program in quotes, one
//            blank, then TAIL untouched). Without -c the args are quoted with
//            the usual Windows rules so that the program's argv sees them as
//            given here.
//   -b NAME=ADDR  a breakpoint at code address ADDR (hex, as linked: what nm
//            shows for the program's own image; moved with the image when the
//            loader puts it elsewhere). Each time a thread reaches it, one line
//            goes to standard output, in order with the trace lines:
//            "trace_reader: break NAME ms=T counter=C hz=F thread=TID
//             args=A1,A2,A3,A4 [WATCH=V]..."
//            T: ms since the start (3 decimals); C, F: the performance counter
//            read as soon as the hit is reported, and its frequency (the
//            counter is the machine's, the same in the program); A1..A4: the
//            four stack words above the return address, in hex (a function's
//            first arguments when ADDR is its entry); then each watch. The
//            breakpoints are set at the loader's breakpoint, before the
//            program's own code runs, and one line then says where the image
//            went: "trace_reader: image at 0xACTUAL, linked at 0xLINKED".
//            A thread that reaches a breakpoint while another thread is being
//            stepped over it is not seen. Up to 16.
//   -w NAME=ADDR  a signed 64-bit value at data address ADDR (hex, as linked),
//            read at every breakpoint hit and shown as NAME=V. Up to 8.
//
// Each string is written exactly as the program sent it, except that it is
// cut at its first NUL and that control characters other than tab (CR and LF
// above all) are written as \xNN: one string is always exactly one line.
// Lines end with a bare LF. Strings sent as UTF-16 are converted to the ANSI
// code page.
//
// Exit code: the program's own exit code. When the program cannot be run at
// all, trace_reader says why on standard error and exits with 125 (bad usage),
// 126 (CreateProcess failed) or 127 (program not found), like env(1).

#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Windows accepts command lines of up to 32767 characters.
enum { CMD_LINE_MAX = 32768 };
// Our program's lines stay below 2048 bytes; anything longer is cut here, and
// the cut is shown, rather than trusting the length the debuggee reports.
enum { STRING_MAX = 65536 };

static const int EXIT_USAGE = 125;
static const int EXIT_CANNOT_RUN = 126;
static const int EXIT_NOT_FOUND = 127;

// Options from the command line, written once by parse_options.
static int opt_millis = 0;
static int opt_stats = 0;
static const char *opt_raw_tail = NULL;

// Performance counter reading taken just before the program is created, and
// the counter's frequency: the base of the -m times.
static LARGE_INTEGER start_count;
static LARGE_INTEGER count_freq;

// Peak memory figures seen so far (-s), and the debuggee's threads with the
// CPU times of those that have ended already.
enum { MAX_THREADS = 256, SAMPLE_MS = 50 };
static SIZE_T peak_working_set;
static SIZE_T peak_private;
static DWORD thread_ids[MAX_THREADS];
static HANDLE thread_handles[MAX_THREADS];
static int num_threads;
static unsigned long long ended_user_ms;
static unsigned long long ended_kernel_ms;

// Breakpoints (-b) and watches (-w). Addresses are kept as linked until the
// loader's breakpoint, then moved by the image's displacement.
enum { MAX_BREAKS = 16, MAX_WATCHES = 8, NAME_MAX_LEN = 48 };
struct Break {
    char name[NAME_MAX_LEN];
    DWORD addr;
    BYTE saved;      // the byte that the int3 covers
    int armed;       // the int3 is in place
};
struct Watch {
    char name[NAME_MAX_LEN];
    DWORD addr;
};
static Break breaks[MAX_BREAKS];
static int num_breaks;
static Watch watches[MAX_WATCHES];
static int num_watches;
static DWORD image_linked_base;   // from the program file's header
static DWORD image_actual_base;   // where the loader put it
// Threads being stepped over a breakpoint, to put the int3 back after one
// instruction.
static DWORD stepping_thread[MAX_THREADS];
static int stepping_break[MAX_THREADS];
static int num_stepping;

static char cmd_line[CMD_LINE_MAX];
static char string_buf[STRING_MAX + 1];
static WCHAR wide_buf[STRING_MAX + 1];
// Worst case every byte becomes \xNN, plus the time prefix and the newline.
static char line_buf[STRING_MAX * 4 + 32];

static void usage(void)
{
    fputs("usage: trace_reader [-m] [-s] [-b NAME=ADDR]... [-w NAME=ADDR]... program [args...]\n"
          "       trace_reader [-m] [-s] [-b NAME=ADDR]... [-w NAME=ADDR]... -c TAIL program\n"
          "Runs program and prints its debug output strings, one a line.\n"
          "  -m       prefix each line with the ms since the start\n"
          "  -s       at the end print peak memory and CPU times to stderr\n"
          "  -c TAIL  pass TAIL verbatim as the program's command-line tail\n"
          "  -b NAME=ADDR  print a line each time the code at ADDR (hex, as linked) runs\n"
          "  -w NAME=ADDR  show the 64-bit value at ADDR on every such line\n"
          "Exits with the program's exit code.\n",
          stderr);
}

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

// Reads "NAME=HEXADDR" into name and addr; 0 when it is not that.
static int parse_named_address(const char *text, char *name, DWORD *addr)
{
    const char *eq = strchr(text, '=');
    if (eq == NULL || eq == text || eq - text >= NAME_MAX_LEN || eq[1] == '\0')
        return 0;
    char *end = NULL;
    unsigned long value = strtoul(eq + 1, &end, 16);
    if (*end != '\0' || value == 0)
        return 0;
    memcpy(name, text, eq - text);
    name[eq - text] = '\0';
    *addr = (DWORD)value;
    return 1;
}

// Returns the index of the program in argv, or 0 on a usage error.
static int parse_options(int argc, char **argv)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0) {
            i++;
            break;
        } else if (strcmp(a, "-m") == 0) {
            opt_millis = 1;
        } else if (strcmp(a, "-s") == 0) {
            opt_stats = 1;
        } else if (strcmp(a, "-c") == 0 && i + 1 < argc) {
            opt_raw_tail = argv[++i];
        } else if (strcmp(a, "-b") == 0 && i + 1 < argc && num_breaks < MAX_BREAKS) {
            Break *b = &breaks[num_breaks++];
            if (!parse_named_address(argv[++i], b->name, &b->addr))
                return 0;
        } else if (strcmp(a, "-w") == 0 && i + 1 < argc && num_watches < MAX_WATCHES) {
            Watch *w = &watches[num_watches++];
            if (!parse_named_address(argv[++i], w->name, &w->addr))
                return 0;
        } else {
            return 0;
        }
    }
    if (i >= argc)
        return 0;
    // With -c the tail is the whole of the program's arguments.
    if (opt_raw_tail != NULL && i + 1 != argc)
        return 0;
    return i;
}

static unsigned long millis_since_start(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (unsigned long)((now.QuadPart - start_count.QuadPart) * 1000 / count_freq.QuadPart);
}

// Reads the debuggee's string into string_buf as single-byte text; 1 on
// success. The reported length counts the terminating NUL, but the text is
// cut at the first NUL found in any case.
static int read_debug_string(HANDLE process, const OUTPUT_DEBUG_STRING_INFO *info)
{
    size_t chars = info->nDebugStringLength;
    if (chars == 0)
        chars = 1;
    if (chars > STRING_MAX)
        chars = STRING_MAX;
    SIZE_T got = 0;
    if (info->fUnicode) {
        if (!ReadProcessMemory(process, info->lpDebugStringData, wide_buf,
                               chars * sizeof(WCHAR), &got) &&
            got == 0)
            return 0;
        size_t n = got / sizeof(WCHAR);
        wide_buf[n] = 0;
        int out = WideCharToMultiByte(CP_ACP, 0, wide_buf, -1, string_buf, STRING_MAX, NULL, NULL);
        if (out <= 0)
            return 0;
        string_buf[STRING_MAX] = '\0';
        return 1;
    }
    // A partial read still gives whatever lay before the unreadable page.
    if (!ReadProcessMemory(process, info->lpDebugStringData, string_buf, chars, &got) && got == 0)
        return 0;
    string_buf[got] = '\0';
    return 1;
}

// Writes string_buf as one line on stdout and flushes it at once, since the
// tests read the lines while the program still runs.
static void emit_line(void)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    if (opt_millis)
        n += sprintf(line_buf, "%8lu ", millis_since_start());
    for (const unsigned char *p = (const unsigned char *)string_buf; *p; p++) {
        if (*p < 0x20 && *p != '\t') {
            line_buf[n++] = '\\';
            line_buf[n++] = 'x';
            line_buf[n++] = hex[*p >> 4];
            line_buf[n++] = hex[*p & 15];
        } else {
            line_buf[n++] = (char)*p;
        }
    }
    line_buf[n++] = '\n';
    fwrite(line_buf, 1, n, stdout);
    fflush(stdout);
}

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

static void print_stats(HANDLE process)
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
    fprintf(stderr, "trace_reader: peak_working_set=%lu peak_private=%lu user_ms=%llu kernel_ms=%llu\n",
            (unsigned long)peak_working_set, (unsigned long)peak_private, user_ms, kernel_ms);
    fflush(stderr);
}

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

// The image base that the program file asks for, from its PE header; 0 when
// the file cannot be read as one.
static DWORD linked_image_base(HANDLE file)
{
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    DWORD got = 0;
    if (SetFilePointer(file, 0, NULL, FILE_BEGIN) != 0 ||
        !ReadFile(file, &dos, sizeof dos, &got, NULL) || got != sizeof dos ||
        dos.e_magic != IMAGE_DOS_SIGNATURE)
        return 0;
    if (SetFilePointer(file, dos.e_lfanew, NULL, FILE_BEGIN) != (DWORD)dos.e_lfanew ||
        !ReadFile(file, &nt, sizeof nt, &got, NULL) || got != sizeof nt ||
        nt.Signature != IMAGE_NT_SIGNATURE)
        return 0;
    return nt.OptionalHeader.ImageBase;
}

static HANDLE thread_handle(DWORD id)
{
    for (int i = 0; i < num_threads; i++)
        if (thread_ids[i] == id)
            return thread_handles[i];
    return NULL;
}

static int write_code_byte(HANDLE process, DWORD addr, BYTE value)
{
    SIZE_T put = 0;
    if (!WriteProcessMemory(process, (void *)(ULONG_PTR)addr, &value, 1, &put) || put != 1)
        return 0;
    FlushInstructionCache(process, (void *)(ULONG_PTR)addr, 1);
    return 1;
}

// Moves the addresses with the image and puts an int3 on every breakpoint;
// a breakpoint that cannot be set is reported and left out.
static void arm_breaks(HANDLE process)
{
    DWORD shift = image_actual_base - image_linked_base;
    sprintf(string_buf, "trace_reader: image at 0x%08lX, linked at 0x%08lX",
            (unsigned long)image_actual_base, (unsigned long)image_linked_base);
    emit_line();
    for (int i = 0; i < num_watches; i++)
        watches[i].addr += shift;
    for (int i = 0; i < num_breaks; i++) {
        Break *b = &breaks[i];
        b->addr += shift;
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, (void *)(ULONG_PTR)b->addr, &b->saved, 1, &got) ||
            got != 1 || !write_code_byte(process, b->addr, 0xCC)) {
            fprintf(stderr, "trace_reader: cannot set breakpoint %s at 0x%08lX: error %lu\n",
                    b->name, (unsigned long)b->addr, GetLastError());
            fflush(stderr);
            continue;
        }
        b->armed = 1;
    }
}

// The breakpoint whose int3 raised an exception at code address at, or -1.
// Systems differ in whether they report the int3's own address or the next.
static int break_at(DWORD at)
{
    for (int i = 0; i < num_breaks; i++)
        if (breaks[i].armed && (breaks[i].addr == at || breaks[i].addr + 1 == at))
            return i;
    return -1;
}

// Reports a hit, then takes the int3 out and steps the thread over the
// original instruction; the single step puts it back (step_done).
static void on_break(HANDLE process, DWORD thread_id, int index)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    Break *b = &breaks[index];
    HANDLE thread = thread_handle(thread_id);
    CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL;
    DWORD args[5] = {0, 0, 0, 0, 0};
    int have_ctx = thread != NULL && GetThreadContext(thread, &ctx);
    SIZE_T got = 0;
    if (have_ctx)
        ReadProcessMemory(process, (void *)(ULONG_PTR)ctx.Esp, args, sizeof args, &got);
    int n = sprintf(string_buf,
                    "trace_reader: break %s ms=%.3f counter=%lld hz=%lld thread=%lu "
                    "args=%lx,%lx,%lx,%lx",
                    b->name,
                    (double)(now.QuadPart - start_count.QuadPart) * 1000.0 /
                        (double)count_freq.QuadPart,
                    (long long)now.QuadPart, (long long)count_freq.QuadPart,
                    (unsigned long)thread_id, (unsigned long)args[1], (unsigned long)args[2],
                    (unsigned long)args[3], (unsigned long)args[4]);
    for (int i = 0; i < num_watches; i++) {
        long long value = 0;
        got = 0;
        if (ReadProcessMemory(process, (void *)(ULONG_PTR)watches[i].addr, &value,
                              sizeof value, &got) && got == sizeof value)
            n += sprintf(string_buf + n, " %s=%lld", watches[i].name, value);
        else
            n += sprintf(string_buf + n, " %s=?", watches[i].name);
    }
    emit_line();

    if (!have_ctx || num_stepping == MAX_THREADS) {
        // Without the thread's registers it can be neither moved back nor
        // stepped: the original byte goes back and the breakpoint is given
        // up, and the thread goes on as the system left it.
        write_code_byte(process, b->addr, b->saved);
        b->armed = 0;
        fprintf(stderr, "trace_reader: breakpoint %s dropped: no thread context\n", b->name);
        fflush(stderr);
        return;
    }
    write_code_byte(process, b->addr, b->saved);
    ctx.Eip = b->addr;
    ctx.EFlags |= 0x100;   // trap flag: one instruction, then a single-step event
    SetThreadContext(thread, &ctx);
    stepping_thread[num_stepping] = thread_id;
    stepping_break[num_stepping] = index;
    num_stepping++;
}

// 1 when the single step was ours: the int3 is back in place.
static int step_done(HANDLE process, DWORD thread_id)
{
    for (int i = 0; i < num_stepping; i++) {
        if (stepping_thread[i] != thread_id)
            continue;
        Break *b = &breaks[stepping_break[i]];
        write_code_byte(process, b->addr, 0xCC);
        num_stepping--;
        stepping_thread[i] = stepping_thread[num_stepping];
        stepping_break[i] = stepping_break[num_stepping];
        HANDLE thread = thread_handle(thread_id);
        CONTEXT ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.ContextFlags = CONTEXT_CONTROL;
        if (thread != NULL && GetThreadContext(thread, &ctx) && (ctx.EFlags & 0x100)) {
            ctx.EFlags &= ~0x100;
            SetThreadContext(thread, &ctx);
        }
        return 1;
    }
    return 0;
}

// Runs the debug loop until the debuggee ends; returns its exit code.
static DWORD debug_loop(HANDLE process)
{
    int seen_first_breakpoint = 0;
    for (;;) {
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, opt_stats ? (DWORD)SAMPLE_MS : INFINITE)) {
            if (opt_stats && GetLastError() == ERROR_SEM_TIMEOUT) {
                sample_memory(process);
                continue;
            }
            fprintf(stderr, "trace_reader: WaitForDebugEvent failed: %lu\n", GetLastError());
            return EXIT_CANNOT_RUN;
        }
        DWORD status = DBG_CONTINUE;
        // Every stop is a chance to sample: a short-lived program may end
        // before the first timed sample.
        if (opt_stats && ev.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT)
            sample_memory(process);
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            image_actual_base = (DWORD)(ULONG_PTR)ev.u.CreateProcessInfo.lpBaseOfImage;
            image_linked_base = image_actual_base;
            if (ev.u.CreateProcessInfo.hFile) {
                if (num_breaks > 0 || num_watches > 0) {
                    DWORD linked = linked_image_base(ev.u.CreateProcessInfo.hFile);
                    if (linked != 0)
                        image_linked_base = linked;
                }
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            }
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
            if (read_debug_string(process, &ev.u.DebugString))
                emit_line();
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD *rec = &ev.u.Exception.ExceptionRecord;
            // The loader's breakpoint, raised once when the process starts,
            // is ours to swallow; everything else belongs to the program.
            if (rec->ExceptionCode == EXCEPTION_BREAKPOINT && !seen_first_breakpoint) {
                seen_first_breakpoint = 1;
                // All static imports are loaded and the image is relocated,
                // and none of the program's own code has run yet.
                if (num_breaks > 0 || num_watches > 0)
                    arm_breaks(process);
                break;
            }
            if (rec->ExceptionCode == EXCEPTION_BREAKPOINT) {
                int index = break_at((DWORD)(ULONG_PTR)rec->ExceptionAddress);
                if (index >= 0) {
                    on_break(process, ev.dwThreadId, index);
                    break;
                }
            }
            if (rec->ExceptionCode == EXCEPTION_SINGLE_STEP && step_done(process, ev.dwThreadId))
                break;
            status = DBG_EXCEPTION_NOT_HANDLED;
            if (!ev.u.Exception.dwFirstChance) {
                fprintf(stderr, "trace_reader: unhandled %s 0x%08lX at %p\n",
                        exception_name(rec->ExceptionCode), rec->ExceptionCode,
                        rec->ExceptionAddress);
                fflush(stderr);
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT: {
            // The process handle is still valid here, so its peak figures and
            // times can still be read.
            if (opt_stats)
                print_stats(process);
            DWORD code = ev.u.ExitProcess.dwExitCode;
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
            return code;
        }
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
}

int main(int argc, char **argv)
{
    int prog = parse_options(argc, argv);
    if (prog == 0) {
        usage();
        return EXIT_USAGE;
    }
    if (!build_cmd_line(argv[prog], argv + prog + 1, argc - prog - 1)) {
        fputs("trace_reader: command line too long or program name holds a quote\n", stderr);
        return EXIT_USAGE;
    }
    // Lines end in a bare LF whatever the CRT's text mode would make of it.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    memset(&pi, 0, sizeof pi);
    QueryPerformanceFrequency(&count_freq);
    QueryPerformanceCounter(&start_count);
    if (!CreateProcessA(NULL, cmd_line, NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL,
                        &si, &pi)) {
        DWORD err = GetLastError();
        fprintf(stderr, "trace_reader: cannot run %s: error %lu\n", argv[prog], err);
        return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? EXIT_NOT_FOUND
                                                                              : EXIT_CANNOT_RUN;
    }
    DWORD code = debug_loop(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}
