"""trace_reader.exe itself, since every other end-to-end test believes what
it prints: arguments and raw tails reach the program exactly, each debug
string is one line, times and exit codes are right, strings that cannot be
shown whole say so, and a reader whose output is not read never holds the
program. debuggee.exe is the program read: it sends known strings."""

import os
import re
import tempfile
import unittest

import wg

DROPPED = re.compile(r'^trace_reader: dropped (\d+) lines here: its output was not read in time$')
FLOOD = re.compile(r'^flood (\d+) x+$')
TIMER = re.compile(r'^timer: ticks=(\d+) period_ms=(\d+) late_max_ms=(-?[\d.]+) '
                   r'late_median_ms=(-?[\d.]+) sent=(\d+)$')


@wg.lanes('mon1')
class TraceReader:
    SETTING = None

    def reader(self, *args):
        r = self.lane.wine(wg.TRACE_READER, *args, timeout=30)
        return r.returncode, r.stdout.decode('latin-1').splitlines(), r.stderr.decode('latin-1')

    def echo(self, *args):
        code, lines, _ = self.reader(wg.win_path(wg.DEBUGGEE), 'echo', '0', *args)
        self.assertEqual(code, 0, lines)
        return [l[len('arg=<'):-1] for l in lines if l.startswith('arg=<')]

    def test_arguments(self):
        """Arguments arrive as given."""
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

    def test_raw_tail(self):
        """Raw tail arrives byte for byte."""
        debuggee = wg.win_path(wg.DEBUGGEE)
        for tail in ['echo 0', 'echo 0  -t   5  ', 'echo 0\t-t\t5', 'echo 0 "-t 5" \\" \\\\"',
                     "echo 0 'x' \"un closed"]:
            with self.subTest(tail=tail):
                code, lines, _ = self.reader('-c', tail, debuggee)
                self.assertEqual(code, 0, lines)
                self.assertEqual(lines[0], 'cmdline=<"%s" %s>' % (debuggee, tail))

    def test_escaping(self):
        """One line per string with controls escaped."""
        code, lines, _ = self.reader(wg.win_path(wg.DEBUGGEE), 'echo', '0', 'a')
        self.assertEqual(lines[1:], ['arg=<a>', 'wide=<\u00e9>', r'crlf=<a\x0D\x0Ab>'])

    def test_times_and_exit_code(self):
        """The reader's times, the exit code and the statistics."""
        code, lines, err = self.reader('-m', '-s', wg.win_path(wg.DEBUGGEE), 'echo', '42', 'x')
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

    def test_own_failures(self):
        """Own failures have their own codes."""
        for args, code in [((), 125), (('-x', 'prog'), 125), (('-c', 'tail', 'prog', 'extra'), 125),
                           (('-b', 'x=401000', 'prog'), 125), (('-w', 'x=401000', 'prog'), 125),
                           (('Z:\\no\\such\\program.exe',), 127)]:
            with self.subTest(args=args):
                got, _, err = self.reader(*args)
                self.assertEqual(got, code, err)

    def test_no_debug_heap(self):
        """The program runs without the debug heap."""
        code, lines, _ = self.reader(wg.win_path(wg.DEBUGGEE), 'env', '_NO_DEBUG_HEAP')
        self.assertEqual((code, lines), (0, ['_NO_DEBUG_HEAP=<1>']))

    def test_partial_strings(self):
        """Strings that cannot be shown whole say so."""
        code, lines, err = self.reader(wg.win_path(wg.DEBUGGEE), 'odd')
        self.assertEqual(code, 0, err)
        self.assertEqual(lines[-1], 'end')
        sections, name = {}, None
        for line in lines[:-1]:
            m = re.match(r'^next=<(.*)>$', line)
            if m:
                name = m.group(1)
                sections[name] = []
            else:
                sections[name].append(line)
        letters = ''.join(chr(ord('a') + i % 26) for i in range(65535))
        # {what the program sent: the lines it must give, as patterns}
        expected = {
            # 70,001 with its NUL: the 16-bit length says 4,465.
            '70000': [re.escape(letters),
                      r'trace_reader: the line above is cut after 65535 characters: '
                      r'the string is longer'],
            # Its length wraps to 0, and it is still shown whole.
            '65535': [re.escape(letters)],
            'unreadable': [r'trace_reader: a string of 12 characters at 0x00000010 could not be '
                           r'read \(error \d+\)'],
        }
        self.assertEqual(sorted(sections), sorted(expected))
        for name, patterns in expected.items():
            with self.subTest(sent=name):
                got = sections[name]
                ok = len(got) == len(patterns) and all(
                    re.fullmatch(p, l) for p, l in zip(patterns, got))
                self.assertTrue(ok, 'expected:\n%s\nactual:\n%s' % (
                    '\n'.join('  ' + p[:100] for p in patterns),
                    '\n'.join('  %s (%d chars)' % (l[:100], len(l)) for l in got)))

    def test_unread_pipe(self):
        """The program floods the reader while nobody reads its output for
        5 s; its own 50 ms timer thread must keep waking on time (a reader
        that held the program would make one wake late by the whole stall),
        and every line sent either arrives, in order, or is counted as
        dropped in its place."""
        stall, seconds = 5, 8
        # {bytes, line length, whether the queue (8192 lines, 4 MB) overflows}
        cases = [(1_000_000, 1000, False), (6_000_000, 60000, True)]
        for size, length, overflows in cases:
            with self.subTest(size=size, length=length):
                tmp = tempfile.TemporaryDirectory(prefix='wg-flood-')
                self.addCleanup(tmp.cleanup)
                go = os.path.join(tmp.name, 'go')
                code, lines, err = wg.stalled_reader(
                    self.lane, [wg.win_path(wg.DEBUGGEE), 'flood', str(size), str(length),
                                str(seconds), wg.win_path(go)],
                    stall, on_first_line=lambda: open(go, 'w').close())
                self.assertEqual(code, 0, err)
                texts = [l.text for l in lines]
                self.assertEqual(texts[0][:100], 'ready')
                timer = [TIMER.match(t) for t in texts if TIMER.match(t)]
                self.assertEqual(len(timer), 1, [t[:100] for t in texts[-3:]])
                ticks, period, late_max, late_median, sent = (
                    float(g) for g in timer[0].groups())
                numbers, dropped, drop_lines = [], 0, 0
                for t in texts[1:-1]:
                    m, d = FLOOD.match(t), DROPPED.match(t)
                    self.assertTrue(m or d, 'unexpected line %r' % t[:120])
                    if m:
                        self.assertEqual(len(t), length, t[:100])
                        numbers.append(int(m.group(1)))
                    else:
                        dropped += int(d.group(1))
                        drop_lines += 1
                print('\n%d lines of %d, %d dropped: %d timer wakes every %d ms in %d s, late by '
                      'median %.1f ms, at most %.1f ms' % (sent, length, dropped, ticks, period,
                                                           seconds, late_median, late_max),
                      flush=True)
                self.assertTrue(numbers == sorted(set(numbers)), 'flood lines out of order')
                self.assertEqual(len(numbers) + dropped, sent)
                self.assertEqual(drop_lines > 0, overflows, 'dropped %d' % dropped)
                # Generous bounds: a held program would have one wake late by
                # about the whole 5 s stall, and few wakes.
                self.assertLess(late_max, 2500)
                self.assertGreater(ticks, seconds * 1000 / period / 3)



class LaneMaker(unittest.TestCase):
    """scripts/lanes.sh hands out no lane whose Wine reports other monitors
    than its layout's: a lane whose first boot gets Wine's fallback monitor
    (booted on a display that cannot be opened, as one that refused the
    boot) is made again, and comes up right."""

    SET = 'e2e-rig-lanes'

    def test_wrong_monitors_made_again(self):
        """A lane first booted on no display is made again before it is
        handed out."""
        log_path = os.path.join(wg.BUILD, self.SET + '.log')
        log = open(log_path, 'wb')
        self.addCleanup(log.close)
        # A set left by a run that was killed would refuse the lane.
        wg.stop_lane_set(wg.BUILD, self.SET, log)
        self.addCleanup(wg.stop_lane_set, wg.BUILD, self.SET, log)
        os.environ['WG_LANES_FIRST_BOOT_DISPLAY'] = ':65000'
        try:
            got = wg.add_lane(wg.BUILD, self.SET, 'mon3', 'mon3', log)
        finally:
            del os.environ['WG_LANES_FIRST_BOOT_DISPLAY']
        log.flush()
        with open(log_path, 'rb') as f:
            story = f.read().decode('latin-1')
        self.assertIsNotNone(got, 'no lane came up:\n' + story)
        monitors = sorted(tuple(m['rect']) for m in got[0].monitors())
        self.assertEqual(monitors, sorted(rect for _, rect in wg.LAYOUTS['mon3']),
                         'the lane handed out reports other monitors:\n' + story)
        self.assertRegex(story, r'try 1: Wine reports the monitors \[0 0 1024 768\]',
                         'the first boot did not get the fallback monitor')


if __name__ == '__main__':
    unittest.main()
