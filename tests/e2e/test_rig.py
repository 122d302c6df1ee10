"""trace_reader.exe itself, since every other end-to-end test believes what
it prints: arguments and raw tails reach the program exactly, each debug
string is one line, times and exit codes are right. probe.exe's echo command
is the debuggee: it sends its command line and arguments as debug strings."""

import re
import unittest

import wg


class TraceReader(wg.LaneTest):
    LANE = 'mon1'
    SETTING = None

    def reader(self, *args):
        r = self.lane.wine(wg.TRACE_READER, *args, timeout=30)
        return r.returncode, r.stdout.decode('latin-1').splitlines(), r.stderr.decode('latin-1')

    def echo(self, *args):
        code, lines, _ = self.reader(wg.win_path(wg.PROBE), 'echo', '0', *args)
        self.assertEqual(code, 0, lines)
        return [l[len('arg=<'):-1] for l in lines if l.startswith('arg=<')]

    def test_arguments_arrive_as_given(self):
        cases = [
            ['plain'],
            ['two words', ''],
            ['say "hi"', '"'],
            ['trailing\\', 'c:\\dir\\', '\\\\server\\share'],
            ['back\\"quote', 'two\\\\"quotes', 'end\\\\'],
            ['tab\there', '  lead and trail  '],
            ['-t', '5', '--timeout=30'],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertEqual(self.echo(*args), args)

    def test_raw_tail_arrives_byte_for_byte(self):
        probe = wg.win_path(wg.PROBE)
        for tail in ['echo 0', 'echo 0  -t   5  ', 'echo 0\t-t\t5', 'echo 0 "-t 5" \\" \\\\"',
                     "echo 0 'x' \"un closed"]:
            with self.subTest(tail=tail):
                code, lines, _ = self.reader('-c', tail, probe)
                self.assertEqual(code, 0, lines)
                self.assertEqual(lines[0], 'cmdline=<"%s" %s>' % (probe, tail))

    def test_one_line_per_string_with_controls_escaped(self):
        code, lines, _ = self.reader(wg.win_path(wg.PROBE), 'echo', '0', 'a')
        self.assertEqual(lines[1:], ['arg=<a>', 'wide=<\u00e9>', r'crlf=<a\x0D\x0Ab>'])

    def test_times_exit_code_and_stats(self):
        code, lines, err = self.reader('-m', '-s', wg.win_path(wg.PROBE), 'echo', '42', 'x')
        self.assertEqual(code, 42)
        times = []
        for line in lines:
            m = re.match(r'^( *\d+) (\S.*)$', line)
            self.assertTrue(m and len(m.group(1)) == 8, 'not "%%8lu text": %r' % line)
            times.append(int(m.group(1)))
        self.assertEqual(times, sorted(times))
        self.assertLess(times[-1], 30000)
        m = re.search(r'^trace_reader: peak_working_set=(\d+) peak_private=(\d+) '
                      r'user_ms=(\d+) kernel_ms=(\d+)$', err, re.M)
        self.assertTrue(m, err)
        working_set, private, user_ms, kernel_ms = map(int, m.groups())
        # A static console program: some hundreds of KB to some tens of MB.
        self.assertTrue(100_000 < working_set < 500_000_000, working_set)
        self.assertTrue(10_000 < private < 500_000_000, private)
        self.assertLess(user_ms + kernel_ms, 30000)

    def test_own_failures_have_their_own_codes(self):
        for args, code in [((), 125), (('-x', 'prog'), 125), (('-c', 'tail', 'prog', 'extra'), 125),
                           (('Z:\\no\\such\\program.exe',), 127)]:
            with self.subTest(args=args):
                got, _, err = self.reader(*args)
                self.assertEqual(got, code, err)


if __name__ == '__main__':
    unittest.main()
