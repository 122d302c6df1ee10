"""Runs with the multimedia timer switched off for wipeguard.exe alone
(winmm disabled through the prefix's per-program DLL overrides): neither
slot starts, and the main window's own timers must end the run by the same
orderly close, at the period the start-up line traced, and start it again
after a command. Every time is taken from the program's own trace times."""

import time
import unittest

import wg
from wg import OVERRIDES, TIMER_LATE, assert_seconds, count_box, dword, sleep_until, started, trace


@wg.lanes('mon1')
class WithoutTheTimer:
    SETTING = 30

    def setUp(self):
        super().setUp()
        r = self.lane.wine('reg', 'add', OVERRIDES, '/v', 'winmm', '/t', 'REG_SZ', '/d', '', '/f')
        self.assertEqual(r.returncode, 0, r.stderr)
        # The lane goes on to later tests: the timer must be back for them.
        self.addCleanup(self.lane.wine, 'reg', 'delete', OVERRIDES, '/f')
        q = self.lane.wine('reg', 'query', OVERRIDES, '/v', 'winmm')
        self.assertIn(b'winmm', q.stdout, 'the override was not written')

    def start_up(self, seconds):
        """A run of seconds, up with its window and the stored setting taken
        away, so that only the run's own close can store it again: (run, the
        moment its timers started)."""
        run = self.start(['-t', str(seconds)])
        t0 = started(run, seconds * 1000)
        self.lane.wait_windows(1)
        self.lane.reg_delete_value()
        return run, t0

    def ended_in_order(self, run):
        """The backstop's line; asserts exit 0, the setting saved, nothing
        left behind."""
        self.assertEqual(run.wait_exit(10), 0, run.transcript())
        end = run.wait_line(trace('on_backstop_expired',
                                  'expiry backstop fired, closing the windows'), 1)
        self.assertEqual(self.lane.reg_get(), dword(30), 'the close did not save the setting')
        self.assertEqual(self.lane.windows(), [])
        self.assertFalse(self.lane.mutex_exists(), 'the instance mutex outlived the run')
        return end

    def test_ends_at_period(self):
        """Run ends by itself at its period."""
        # The period holds the calls before the first look at the count with
        # a second of counting to spare.
        seconds = self.lane.period_for(3, at_least=3)
        run, t0 = self.start_up(seconds)
        # The main window's tick stands in and moves the count once a
        # second down to 001: watched from here until just before the close,
        # not at fixed moments, so a late first look still sees a tick.
        first = count_box(self.lane)
        moved = False
        while not moved and time.monotonic() < t0 + seconds - 0.3:
            time.sleep(0.15)
            moved = count_box(self.lane) != first
        self.assertTrue(moved, 'the count did not move')
        start_line = trace('WinMain', 'timeout in msec = %d' % (seconds * 1000))
        self.assert_lines_in_order(run, [start_line,
                                         trace('WinMain', 'start mm timer 1 failed'),
                                         trace('WinMain', 'start mm timer 2 failed')])
        begun = run.wait_line(start_line)
        end = self.ended_in_order(run)
        assert_seconds(self, 'traced period start to the close', (end.ms - begun.ms) / 1000.0,
                       seconds - 0.05, seconds + TIMER_LATE)

    def test_command_restart(self):
        """Command restarts the period."""
        # The period holds the calls before the command and the post itself.
        seconds = self.lane.period_for(4, at_least=3)
        run, t0 = self.start_up(seconds)
        at = len(run.lines)
        sleep_until(t0 + seconds / 2.0)
        self.lane.post('main', 'WM_COMMAND', 205)
        restart = run.wait_line(trace('app_wnd_proc', 'start mm timer 1 failed'), 5, at)
        begun = run.wait_line(trace('WinMain', 'timeout in msec = %d' % (seconds * 1000)))
        end = self.ended_in_order(run)
        self.assertGreater(restart.ms - begun.ms, 1000, 'the command came too late to tell')
        assert_seconds(self, 'restart to the close', (end.ms - restart.ms) / 1000.0,
                       seconds - 0.05, seconds + TIMER_LATE)
        assert_seconds(self, 'start-up to the close', (end.ms - begun.ms) / 1000.0,
                       seconds + (restart.ms - begun.ms) / 1000.0 - 0.05, 3 * seconds)


if __name__ == '__main__':
    unittest.main()
