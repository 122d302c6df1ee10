// break_reader: the trace reader of the benchmarks and the screen tests. It
// is trace_reader.exe (the same debug loop, tools/debug_loop.cpp, and the
// same -m, -s and -c), with breakpoints and watches in the program's own code
// added, so that the benchmark can time the program's ticks from inside
// without changing it, and a test can stop the program at a chosen point and
// look at the screen while nothing of the program moves.
//
//   break_reader [-m] [-s] [-b|-p NAME=ADDR]... [-w NAME=ADDR]... program [args...]
//   break_reader [-m] [-s] [-b|-p NAME=ADDR]... [-w NAME=ADDR]... -c TAIL program
//
//   -b NAME=ADDR  a breakpoint at code address ADDR (hex, as linked: what nm
//            shows for the program's own image; moved with the image when the
//            loader puts it elsewhere). Each time a thread reaches it, one line
//            goes to standard output, in order with the trace lines:
//            "break_reader: break NAME ms=T counter=C hz=F thread=TID
//             args=A1,A2,A3,A4 [WATCH=V]..."
//            T: ms since the start (3 decimals); C, F: the performance counter
//            read as soon as the hit is reported, and its frequency (the
//            counter is the machine's, the same in the program); A1..A4: the
//            four stack words above the return address, in hex (a function's
//            first arguments when ADDR is its entry); then each watch. The
//            breakpoints are set at the loader's breakpoint, before the
//            program's own code runs, and one line then says where the image
//            went: "break_reader: image at 0xACTUAL, linked at 0xLINKED".
//            A thread that reaches a breakpoint while another thread is being
//            stepped over it is not seen. Up to 16, -b and -p together.
//   -p NAME=ADDR  a breakpoint like -b that holds the thread that reached it:
//            after its line, that thread stays stopped until a line is read
//            from the reader's standard input (one line goes on with the
//            longest held thread), or the input ends; the program's other
//            threads go on meanwhile, and so does the reader.
//   -w NAME=ADDR  a signed 64-bit value at data address ADDR (hex, as linked),
//            read at every breakpoint hit and shown as NAME=V. Up to 8.
//
// The lines of a hit go through the reader's queue like the program's own
// strings, so they are dropped and counted the same way when nobody reads.

#include "debug_loop.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Breakpoints (-b) and watches (-w). Addresses are kept as linked until the
// loader's breakpoint, then moved by the image's displacement.
enum { MAX_BREAKS = 16, MAX_WATCHES = 8, NAME_MAX_LEN = 48, MAX_STEPPING = 256 };
struct Break {
    char name[NAME_MAX_LEN];
    DWORD addr;
    BYTE saved;      // the byte that the int3 covers
    int armed;       // the int3 is in place
    int holds;       // -p: the program waits for a line on standard input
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
static DWORD stepping_thread[MAX_STEPPING];
static int stepping_break[MAX_STEPPING];
static int num_stepping;

static void usage(void)
{
    fputs("usage: break_reader [-m] [-s] [-b|-p NAME=ADDR]... [-w NAME=ADDR]... program [args...]\n"
          "       break_reader [-m] [-s] [-b|-p NAME=ADDR]... [-w NAME=ADDR]... -c TAIL program\n"
          "Runs program and prints its debug output strings, one a line.\n"
          "  -m       prefix each line with the ms since the start\n"
          "  -s       at the end print peak memory and CPU times to stderr\n"
          "  -c TAIL  pass TAIL verbatim as the program's command-line tail\n"
          "  -b NAME=ADDR  print a line each time the code at ADDR (hex, as linked) runs\n"
          "  -p NAME=ADDR  the same, and hold the program there until a line comes on stdin\n"
          "  -w NAME=ADDR  show the 64-bit value at ADDR on every such line\n"
          "Exits with the program's exit code.\n",
          stderr);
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

// Takes -b, -p or -w NAME=ADDR at argv[*i]; 0 when it is none of them or
// malformed, or when there is no room for another.
static int break_option(int argc, char **argv, int *i)
{
    const char *a = argv[*i];
    if (*i + 1 >= argc)
        return 0;
    int holds = strcmp(a, "-p") == 0;
    if ((holds || strcmp(a, "-b") == 0) && num_breaks < MAX_BREAKS) {
        Break *b = &breaks[num_breaks++];
        b->holds = holds;
        return parse_named_address(argv[++*i], b->name, &b->addr);
    }
    if (strcmp(a, "-w") == 0 && num_watches < MAX_WATCHES) {
        Watch *w = &watches[num_watches++];
        return parse_named_address(argv[++*i], w->name, &w->addr);
    }
    return 0;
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

static void on_create(HANDLE, HANDLE file, DWORD base)
{
    image_actual_base = base;
    image_linked_base = base;
    DWORD linked = file ? linked_image_base(file) : 0;
    if (linked != 0)
        image_linked_base = linked;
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
    char text[160];
    snprintf(text, sizeof text, "%s: image at 0x%08lX, linked at 0x%08lX", reader_name,
             (unsigned long)image_actual_base, (unsigned long)image_linked_base);
    reader_line(0, 1, text);
    for (int i = 0; i < num_watches; i++)
        watches[i].addr += shift;
    for (int i = 0; i < num_breaks; i++) {
        Break *b = &breaks[i];
        b->addr += shift;
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, (void *)(ULONG_PTR)b->addr, &b->saved, 1, &got) ||
            got != 1 || !write_code_byte(process, b->addr, 0xCC)) {
            snprintf(text, sizeof text, "%s: cannot set breakpoint %s at 0x%08lX: error %lu",
                     reader_name, b->name, (unsigned long)b->addr, GetLastError());
            reader_line(1, 1, text);
            continue;
        }
        b->armed = 1;
    }
}

static void on_loader_break(HANDLE process)
{
    if (num_breaks > 0 || num_watches > 0)
        arm_breaks(process);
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

// The threads held at -p breakpoints, the longest held first, and whether
// the answers have ended. A thread of ours reads the answers, so that the
// debug loop goes on while a thread is held. An input that has ended
// (nobody is there to answer) holds nothing: the program must always be
// free to go on to its end.
static HANDLE held[MAX_STEPPING];
static int num_held;
static int answers_ended;
static CRITICAL_SECTION held_lock;

static DWORD WINAPI answer_thread(void *)
{
    char line[64];
    for (;;) {
        int got = fgets(line, sizeof line, stdin) != NULL;
        EnterCriticalSection(&held_lock);
        if (!got) {
            answers_ended = 1;
            for (int i = 0; i < num_held; i++)
                ResumeThread(held[i]);
            num_held = 0;
        } else if (num_held > 0) {
            ResumeThread(held[0]);
            num_held--;
            memmove(held, held + 1, num_held * sizeof *held);
        }
        LeaveCriticalSection(&held_lock);
        if (!got)
            return 0;
    }
}

// Keeps the thread stopped once the loop has let the program go on.
static void hold_thread(HANDLE thread)
{
    EnterCriticalSection(&held_lock);
    if (!answers_ended && num_held < MAX_STEPPING && SuspendThread(thread) != (DWORD)-1)
        held[num_held++] = thread;
    LeaveCriticalSection(&held_lock);
}

// Reports a hit, then takes the int3 out and steps the thread over the
// original instruction; the single step puts it back (step_done).
static void on_break(HANDLE process, DWORD thread_id, int index)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    Break *b = &breaks[index];
    HANDLE thread = debuggee_thread(thread_id);
    CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL;
    DWORD args[5] = {0, 0, 0, 0, 0};
    int have_ctx = thread != NULL && GetThreadContext(thread, &ctx);
    SIZE_T got = 0;
    if (have_ctx)
        ReadProcessMemory(process, (void *)(ULONG_PTR)ctx.Esp, args, sizeof args, &got);
    char text[1024];
    int n = snprintf(text, sizeof text,
                     "%s: break %s ms=%.3f counter=%lld hz=%lld thread=%lu args=%lx,%lx,%lx,%lx",
                     reader_name, b->name,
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
            n += snprintf(text + n, sizeof text - n, " %s=%lld", watches[i].name, value);
        else
            n += snprintf(text + n, sizeof text - n, " %s=?", watches[i].name);
    }
    // A held thread is stopped before its line goes out, so that an answer
    // always finds it; the line must reach whoever is to answer, so it is
    // never dropped.
    if (b->holds && thread != NULL)
        hold_thread(thread);
    reader_line(0, b->holds, text);

    if (!have_ctx || num_stepping == MAX_STEPPING) {
        // Without the thread's registers it can be neither moved back nor
        // stepped: the original byte goes back and the breakpoint is given
        // up, and the thread goes on as the system left it.
        write_code_byte(process, b->addr, b->saved);
        b->armed = 0;
        snprintf(text, sizeof text, "%s: breakpoint %s dropped: no thread context", reader_name,
                 b->name);
        reader_line(1, 1, text);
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
        HANDLE thread = debuggee_thread(thread_id);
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

static int on_exception(HANDLE process, DWORD thread_id, const EXCEPTION_RECORD *rec)
{
    if (rec->ExceptionCode == EXCEPTION_BREAKPOINT) {
        int index = break_at((DWORD)(ULONG_PTR)rec->ExceptionAddress);
        if (index >= 0) {
            on_break(process, thread_id, index);
            return 1;
        }
    }
    return rec->ExceptionCode == EXCEPTION_SINGLE_STEP && step_done(process, thread_id);
}

int main(int argc, char **argv)
{
    reader_name = "break_reader";
    int prog = parse_reader_options(argc, argv, break_option);
    if (prog == 0) {
        usage();
        return EXIT_USAGE;
    }
    InitializeCriticalSection(&held_lock);
    for (int i = 0; i < num_breaks; i++) {
        if (breaks[i].holds) {
            HANDLE t = CreateThread(NULL, 0, answer_thread, NULL, 0, NULL);
            if (t != NULL)
                CloseHandle(t);
            break;
        }
    }
    static const DebugHooks hooks = {on_create, on_loader_break, on_exception};
    return run_debuggee(argv[prog], argv + prog + 1, argc - prog - 1, &hooks);
}
