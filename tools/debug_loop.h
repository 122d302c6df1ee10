// The debug loop that trace_reader.exe and the benchmark's break_reader.exe
// share: it starts a program under the Win32 debugging interface, copies
// each string the program sends to the debugger stream, lets the program go
// on at once, and writes the lines from a thread of its own through a
// bounded queue (see trace_reader.cpp for what the user sees).
#ifndef WG_DEBUG_LOOP_H
#define WG_DEBUG_LOOP_H

#include <windows.h>

#include <stddef.h>

// Exit codes of the reader itself, like env(1).
enum { EXIT_USAGE = 125, EXIT_CANNOT_RUN = 126, EXIT_NOT_FOUND = 127 };

// The longest string shown whole, in characters: what a debug event's 16-bit
// length can count. Longer ones are cut here, and the cut is shown.
enum { TEXT_MAX = 65535 };
// The queue between the debug loop and the writer: at most this many lines,
// and this many bytes of their text, wait to be written. Beyond either, lines
// are dropped and counted.
enum { QUEUE_LINES = 8192, QUEUE_BYTES = 4 * 1024 * 1024 };

// Options shared by both readers, set by parse_reader_options.
extern int opt_millis;
extern int opt_stats;
extern const char *opt_raw_tail;

// What the readers' own lines begin with ("trace_reader"), set by main.
extern const char *reader_name;

// Performance counter reading taken just before the program is created, and
// the counter's frequency: the base of the -m times.
extern LARGE_INTEGER start_count;
extern LARGE_INTEGER count_freq;

// Reads the options before the program: the shared ones (-m, -s, -c TAIL,
// and -- to end them) and, through extra when not NULL, a build's own, which
// takes the option at argv[*i], moves *i past its argument and returns 1, or
// returns 0 when it is not one of its own or is malformed.  Returns the index
// of the program in argv, or 0 on a usage error.
int parse_reader_options(int argc, char **argv, int (*extra)(int argc, char **argv, int *i));

// What a build adds at the program's stops. Any member may be NULL.
struct DebugHooks {
    // The program's process was created; file is its image file (closed by
    // the loop afterwards), base where the loader put the image.
    void (*on_create)(HANDLE process, HANDLE file, DWORD base);
    // The loader's breakpoint: the imports are loaded, none of the program's
    // own code has run yet.
    void (*on_loader_break)(HANDLE process);
    // An exception other than the loader's breakpoint; 1 when it was the
    // hook's own (it is then continued as handled).
    int (*on_exception)(HANDLE process, DWORD thread_id, const EXCEPTION_RECORD *rec);
};

// Queues one line of the reader's own for standard output (to_stderr 0) or
// standard error, stamped with the time now. Dropped and counted like the
// program's lines when the queue is full, unless must is set.
void reader_line(int to_stderr, int must, const char *text);

// A handle of one of the program's threads, or NULL.
HANDLE debuggee_thread(DWORD id);

// Runs program with its arguments (or opt_raw_tail) under the debug loop
// until it ends and every line is written; returns its exit code, or one of
// the EXIT_* codes when it cannot be run.
int run_debuggee(const char *program, char **args, int nargs, const DebugHooks *hooks);

// ---- text, as pure functions ----------------------------------------------

// Writes text[0..n) into out as one line body: control characters other
// than tab become \xNN. out must hold 4 * n bytes; returns the bytes written.
size_t escape_line(const char *text, size_t n, char *out);

// Converts n UTF-16 units to code page cp into out (cap bytes, at least
// 4 * n) and returns the bytes written. When the string cannot be shown
// whole, note gets the line that says so (note_cap bytes; 128 are plenty),
// else it is left empty: characters that the code page lacks come out as its
// default character, and a string that does not convert at all gives 0
// bytes and its note.
size_t utf16_line(const WCHAR *w, size_t n, UINT cp, char *out, size_t cap, char *note,
                  size_t note_cap);

#endif
