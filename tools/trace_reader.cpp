// trace_reader: start a program under the Win32 debugging interface and copy
// every string it writes to the debugger output stream (OutputDebugString) to
// standard output, one string per line, flushed as soon as it is written.
//
//   trace_reader [-m] [-s] program [args...]
//   trace_reader [-m] [-s] -c TAIL program
//
//   -m       put the time before each line: the milliseconds since the
//            program was started, right-aligned in 8 columns, then one blank:
//            "     187 [main.cpp, WinMain(), line 40] OS version 10.0".
//            Beyond 99999999 ms the number simply takes more columns. The
//            time is when the program sent the string, not when it was
//            written out.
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
//
// The program runs with _NO_DEBUG_HEAP=1 in its environment, so that it uses
// the heap of a normal run, not the one Windows gives a debugged program:
// what -s reports is what a run without the reader costs.
//
// The reader never holds the program. While the debugger looks at a string
// every thread of the program waits (its timers too), so the reader only
// copies the string and lets the program go on; another thread of the reader
// writes the lines. Up to 8192 lines, or 4 MB of their text, wait to be
// written; when standard output is not read (a paused terminal, "| more")
// and that queue is full, further lines are dropped, and once there is room
// again one line says how many, in their place:
//   "trace_reader: dropped N lines here: its output was not read in time"
//
// Each string is written exactly as the program sent it, except that it is
// cut at its first NUL and that control characters other than tab (CR and LF
// above all) are written as \xNN: one string is always exactly one line.
// Lines end with a bare LF. Strings sent as UTF-16 are converted to the ANSI
// code page. What cannot be shown whole is said, on a line of its own after
// the string's (or in its place when nothing of it could be read):
//   "trace_reader: the line above is cut after 65535 characters: the string is longer"
//       (the debug event's length is 16 bits: a longer string has it wrapped,
//       so the string is read on to its NUL, up to 65535 characters)
//   "trace_reader: a string of N characters at 0xADDR could not be read (error E)"
//   "trace_reader: the line above is cut after N characters: the rest of the
//    string at 0xADDR could not be read (error E)"
//   "trace_reader: the line above lost characters: it came as UTF-16 and code
//    page N cannot show them all"   (they are shown as the code page's "?")
//   "trace_reader: a UTF-16 string of N units did not convert to code page N (error E)"
//
// Exit code: the program's own exit code. When the program cannot be run at
// all, trace_reader says why on standard error and exits with 125 (bad usage),
// 126 (CreateProcess failed) or 127 (program not found), like env(1).

#include "debug_loop.h"

#include <stdio.h>

static void usage(void)
{
    fputs("usage: trace_reader [-m] [-s] program [args...]\n"
          "       trace_reader [-m] [-s] -c TAIL program\n"
          "Runs program and prints its debug output strings, one a line.\n"
          "  -m       prefix each line with the ms since the start\n"
          "  -s       at the end print peak memory and CPU times to stderr\n"
          "  -c TAIL  pass TAIL verbatim as the program's command-line tail\n"
          "Exits with the program's exit code.\n",
          stderr);
}

int main(int argc, char **argv)
{
    int prog = parse_reader_options(argc, argv, NULL);
    if (prog == 0) {
        usage();
        return EXIT_USAGE;
    }
    static const DebugHooks no_hooks = {NULL, NULL, NULL};
    return run_debuggee(argv[prog], argv + prog + 1, argc - prog - 1, &no_hooks);
}
