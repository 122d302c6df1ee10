"""The stored setting, as the user's registry holds it: each row puts a
Timeout value (or none, or no key) in the lane's registry, starts the real
wipeguard.exe, reads what it traced from the reading of the setting to the
end of the run, ends it with WM_CLOSE once the timeout line is there, and
then reads what the close left in the registry.

Values the timer cannot run (under Wine it takes 1 to 65 s) are refused at
start-up: the run gets the built-in 20 s and 20 is written back at close.
Two runs are left to end by themselves: the first run with no key, and a
refused value, whose run must still end after 20 s rather than never."""

import time
import unittest

import wg


def registry(message):
    return ('registry.cpp', 'get_setup', message)


def win_main(message):
    return ('main.cpp', 'WinMain', message)


def read_ok(secs):
    return registry('registry read: si_timeout->cur_setting = %d' % secs)


def refused(secs):
    return [registry('registry value Timeout = %d is not a timeout the timer can run' % secs),
            win_main('get setup failed')]


def timeout(secs):
    return win_main('timeout in msec = %d' % (secs * 1000))


ABSENT, NO_VALUE = 'no key', 'key without the value'

# (what the registry holds before the run: ABSENT, NO_VALUE or (type, data);
# the command-line tail; the trace from the reading of the setting to the end;
# the (type, data) the close leaves).
CASES = [
    (ABSENT, '', [registry('RegOpenKeyEx error 2'), win_main('get setup failed'), timeout(20)],
     wg.dword(20)),
    (NO_VALUE, '', [registry('RegQueryValueEx error 2'), win_main('get setup failed'),
                    timeout(20)],
     wg.dword(20)),
    (wg.dword(45), '', [read_ok(45), timeout(45)], wg.dword(45)),
    # The command line lasts for this run only: the setting is what is saved.
    (wg.dword(45), '-t 10', [read_ok(45), timeout(10)],
     wg.dword(45)),
    (wg.dword(1), '', [read_ok(1), timeout(1)], wg.dword(1)),
    (wg.dword(65), '', [read_ok(65), timeout(65)], wg.dword(65)),
    # The type is not looked at; up to four bytes are a little-endian number.
    ((wg.REG_BINARY, b'\x1e\x00'), '', [read_ok(30), timeout(30)], wg.dword(30)),
    ((wg.REG_BINARY, b'\x21\x00\x00\x00'), '', [read_ok(33), timeout(33)],
     wg.dword(33)),
    ((wg.REG_BINARY, b'\x1e\x00\x00\x00\x00'), '',
     [registry('RegQueryValueEx error 234'), win_main('get setup failed'), timeout(20)],
     wg.dword(20)),
    (wg.dword(0), '', refused(0) + [timeout(20)], wg.dword(20)),
    ((wg.REG_DWORD, b'\xff\xff\xff\xff'), '', refused(-1) + [timeout(20)],
     wg.dword(20)),
    (wg.dword(2147484), '', refused(2147484) + [timeout(20)],
     wg.dword(20)),
    (wg.dword(66), '', refused(66) + [timeout(20)], wg.dword(20)),
]

class StoredSettingBase:
    SETTING = None

    def prepare(self, stored):
        self.lane.reg_delete_key()
        if stored == ABSENT:
            return
        if stored == NO_VALUE:
            self.lane.reg_set_seconds(20)
            self.lane.reg_delete_value()
            return
        self.lane.reg_set(*stored)
        # The rest of the row means nothing if the fixture is not what it says.
        self.assertEqual(self.lane.reg_get(), stored, 'the fixture was not stored as given')

    def trace_from_setting(self, run):
        """What the run traced from the reading of the setting on."""
        first = next((i for i, l in enumerate(run.lines) if l.file == 'registry.cpp'), 0)
        return [l.text for l in run.lines[first:]]


@wg.lanes('mon1')
class StoredSetting(StoredSettingBase):
    def test_stored_values(self):
        """Each stored value gives its timeout and is saved at close."""
        for stored, tail, expected, after in CASES:
            label = stored if isinstance(stored, str) else 'type %d, data %s' % (
                stored[0], stored[1].hex(' ').upper())
            with self.subTest(stored=label, tail=tail):
                self.prepare(stored)
                run = self.lane.start(raw_tail=tail, clean=False)
                try:
                    line = run.wait_line(wg.TIMEOUT_LINE, timeout=15)
                    # A run of a second or two ends before a close could
                    # reach it: let it.
                    if not 0 < int(line.message.rsplit(' ', 1)[1]) <= 2000:
                        self.lane.post('main', 'WM_CLOSE')
                    self.assertEqual(run.wait_exit(10), 0, run.transcript())
                finally:
                    # Also clears the lane, so the next run can start without.
                    run.kill()
                self.assert_trace(expected, self.trace_from_setting(run))
                self.assertEqual(self.lane.reg_get(), after, 'what the close left')


class RunsOutByItself:
    """One run with no command line that must end by itself after 20 s,
    with nothing traced after the timeout line (a timer that could not start
    would say so), and leave a REG_DWORD 20."""

    STORED = None
    EXPECTED = None

    def test_runs_out(self):
        """Run ends after 20 seconds and saves 20."""
        self.prepare(self.STORED)
        before_start = time.monotonic()
        run = self.start()
        t0 = wg.started(run, 20000)
        self.assertTrue(run.running(), run.transcript())
        self.assertEqual(run.wait_exit(40), 0, run.transcript())
        ended = time.monotonic()
        print('\n%s: ran %.2f s by itself, %.2f s after its timeout line'
              % (type(self).__name__, ended - before_start, ended - t0))
        # At least the period, counted from before the program even started;
        # at most the period and Wine's shutdown after the timers started,
        # however long the start took.
        self.assertGreaterEqual(ended - before_start, 19.9, run.transcript())
        self.assertLessEqual(ended - t0, 20 + wg.EXIT_SLACK, run.transcript())
        self.assert_trace(self.EXPECTED, self.trace_from_setting(run))
        self.assertEqual(self.lane.windows(), [])
        self.assertEqual(self.lane.reg_get(), wg.dword(20))


@wg.lanes('mon1')
class FirstRunWithoutKey(RunsOutByItself, StoredSettingBase):
    STORED = ABSENT
    EXPECTED = [registry('RegOpenKeyEx error 2'), win_main('get setup failed'), timeout(20)]


@wg.lanes('mon1')
class RefusedSetting(RunsOutByItself, StoredSettingBase):
    STORED = wg.dword(66)
    EXPECTED = refused(66) + [timeout(20)]


if __name__ == '__main__':
    unittest.main()
