#include "trace.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

void (*trace_observer)(const char *line);

const char *trace_file_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

void debug_print(const char *file, const char *function, int line,
                 const char *format, ...)
{
    /* A fresh block per call keeps the function free of shared state, so
     * any thread may trace.  Without a block there is nowhere to build the
     * line: say nothing rather than disturb the caller. */
    char *block = (char *)GlobalAlloc(GMEM_FIXED, TRACE_BLOCK_SIZE);
    if (!block)
        return;

    int used = snprintf(block, TRACE_BLOCK_SIZE, "[%s, %s(), line %d] ",
                        file, function, line);
    if (used < 0)
        used = 0;
    if (used < TRACE_BLOCK_SIZE - 1) {
        va_list args;
        va_start(args, format);
        vsnprintf(block + used, TRACE_BLOCK_SIZE - used, format, args);
        va_end(args);
    }
    /* Both formatters stop at the block's end; make sure the cut line is
     * terminated whatever the runtime's formatter does on truncation. */
    block[TRACE_BLOCK_SIZE - 1] = '\0';

    OutputDebugStringA(block);
    if (trace_observer)
        trace_observer(block);
    GlobalFree(block);
}
