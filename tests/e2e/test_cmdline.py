"""The command line, as a user gives it: each row of the table starts the real
wipeguard.exe with one command-line tail, byte for byte (trace_reader's -c),
and reads what it traced from the stored setting's line to the end of the
run: the help, version, invalid-value and parse-error lines, each with its
function name, then the timeout the run got. The run is ended with WM_CLOSE
as soon as the timeout line is there.

The table runs twice, once without and once with POSIXLY_CORRECT in the
program's environment. Wine builds a Windows program's environment block
from the Unix environment of the wine process, and trace_reader starts the
program with the environment it has itself, so a variable set for the wine
command reaches the program's option parser. The class without it removes
it, in case the caller's environment has it.

The stored setting is 7 seconds throughout, so that "unchanged" shows as 7000
and cannot be mistaken for the built-in 20 seconds or for a value from the
command line; that it is still 7 at the end shows no override was saved."""

import unittest

import wg

STORED = 7

HELP = ['Usage: wipeguard [options]',
        '  Options are',
        '  -h    --help        output this help message',
        '  -v    --version     output version information',
        '  -t N  --timeout=N   set timeout to N seconds',
        '  -s    --setup       set the stored timeout in the Timer Setup dialog']
VERSION = ['wipeguard V0.97',
           'Copyright (C) 2026 Talvero, Inc.']
PARSE_ERROR = ['error parsing cmd line']


def invalid(value):
    return ["cmd line 't' arg %d is invalid" % value]


# (raw tail, seconds of the run or None for the stored ones, lines of
# read_cmd_line in order, and what differs with POSIXLY_CORRECT set: the same
# pair for that case, or None when the scan does not care).
CASES = [
    ('', None, [], None),
    ('-t 30', 30, [], None),
    ('--timeout=30', 30, [], None),
    ('--timeout 30', 30, [], None),
    ('-t30', 30, [], None),
    ('--time=30', 30, [], None),
    ('--t 30', 30, [], None),
    ('-t   30   ', 30, [], None),
    ('-t 0', None, invalid(0), None),
    ('-t -5', None, invalid(-5), None),
    ('-t abc', None, invalid(0), None),
    ('-t 5x', 5, [], None),
    ('--timeout=', None, invalid(0), None),
    ('-t 30 -t 40', 40, [], None),
    ('-t 30 -x -t 40', 30, PARSE_ERROR, None),
    ('-t', None, PARSE_ERROR, None),
    ('--help=x', None, PARSE_ERROR, None),
    # Five tokens are taken; the final -t lacks its argument, the sixth.
    ('-t 10 -h -v -t 30', 10, HELP + VERSION + PARSE_ERROR, None),
    ('-hv', None, HELP + VERSION, None),
    ('--he --ver', None, HELP + VERSION, None),
    # Single-dash long name: grouped short options, and e is unknown.
    ('-help', None, HELP + PARSE_ERROR, None),
    # Non-options are passed over, unless POSIXLY_CORRECT ends the scan there.
    ('foo -t 30', 30, [], (None, [])),
    ('- -t 30', 30, [], (None, [])),
    ('-t 30 foo -h', 30, HELP, (30, [])),
    ('-- -t 30', None, [], None),
    # Only blanks separate: quotes are ordinary characters, and a tab stays
    # inside its token (-t's argument "\t30" reads as 30; "-h\t-v" is h
    # followed by the unknown options tab, - and v).
    ('"-t 30"', None, [], None),
    ('-t\t30', 30, [], None),
    ('-h\t-v', None, HELP + PARSE_ERROR, None),
    # The longest period the timer takes under Wine is 65 s; above it, and
    # where seconds x 1000 leaves 32 bits (2147484, and 4294968, whose
    # product wraps round to a positive 32704), the value is refused.
    ('-t 65', 65, [], None),
    ('-t 66', None, invalid(66), None),
    ('-t 2147484', None, invalid(2147484), None),
    ('-t 4294968', None, invalid(4294968), None),
]


def expected_trace(secs, messages):
    """(file, function, message) of each line from the stored setting's
    line to the end of the run."""
    return ([('registry.cpp', 'get_setup',
              'registry read: si_timeout->cur_setting = %d' % STORED)] +
            [('main.cpp', 'read_cmd_line', m) for m in messages] +
            [('main.cpp', 'WinMain',
              'timeout in msec = %d' % ((STORED if secs is None else secs) * 1000))])


class CommandLineTable:
    """The table, run with the lane's environment plus EXTRA_ENV."""

    SETTING = STORED
    EXTRA_ENV = {}
    POSIX = False

    def run_tail(self, tail):
        """The lines of one run of tail, from the stored setting's line on;
        the run is closed once its timeout line is there."""
        run = self.lane.start(raw_tail=tail, env=self.EXTRA_ENV, clean=False)
        try:
            run.wait_line(wg.TIMEOUT_LINE, timeout=15)
            self.lane.post('main', 'WM_CLOSE')
            self.assertEqual(run.wait_exit(10), 0, run.transcript())
            texts = [l.text for l in run.lines]
        finally:
            # Also clears the lane, so the next run can start without.
            run.kill()
        first = next((i for i, l in enumerate(run.lines) if l.func == 'get_setup'), 0)
        return texts[first:]

    def test_tails(self):
        """Each tail gives its lines and timeout."""
        for tail, secs, messages, posix in CASES:
            if self.POSIX and posix is not None:
                secs, messages = posix
            with self.subTest(tail=tail):
                self.assert_trace(expected_trace(secs, messages), self.run_tail(tail))
        self.assertEqual(self.lane.reg_get(), wg.dword(STORED),
                         'a command-line timeout was saved as the setting')


@wg.lanes('mon1')
class PlainEnvironment(CommandLineTable):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.lane.env.pop('POSIXLY_CORRECT', None)


@wg.lanes('mon1')
class PosixlyCorrect(CommandLineTable):
    EXTRA_ENV = {'POSIXLY_CORRECT': '1'}
    POSIX = True


if __name__ == '__main__':
    unittest.main()
