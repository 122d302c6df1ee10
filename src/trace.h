/*
 * The debug trace: the program's one channel for diagnostics, and for the
 * help and version text too, since a windowed program has no console.  Every
 * line goes to the debugger output stream as one OutputDebugStringA string.
 */
#ifndef WIPEGUARD_TRACE_H
#define WIPEGUARD_TRACE_H

/* A line is built in a block of this many bytes, the terminating NUL
 * included; anything longer is cut at the block's end. */
#define TRACE_BLOCK_SIZE 2048

/* Writes "[file, function(), line N] " followed by the formatted message. */
void debug_print(const char *file, const char *function, int line,
                 const char *format, ...)
    __attribute__((format(gnu_printf, 4, 5)));

/* Tests may watch the lines as they leave (the process cannot read its own
 * debugger output).  Null in the program; called with each finished line. */
extern void (*trace_observer)(const char *line);

/* The bare name of a source file: what follows the last slash or backslash. */
const char *trace_file_name(const char *path);

/* The trace form used at every call site: the build supplies the file, the
 * enclosing function and the line, so no call site writes them by hand. */
#define TRACE(...) \
    debug_print(trace_file_name(__FILE__), __func__, __LINE__, __VA_ARGS__)

/* The same for a helper that reports on behalf of its caller, whose name
 * (the caller's __func__) it was given: the line then names the function
 * whose step failed. */
#define TRACE_AS(function, ...) \
    debug_print(trace_file_name(__FILE__), (function), __LINE__, __VA_ARGS__)

#endif
