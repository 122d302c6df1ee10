"""The commands, sent by another program (the probe) to the main window of
class TalAppClass as WM_COMMAND: save (202) writes the setting at once,
default (201) goes back to 20 s and saves nothing, exit (203) ends the run
with the setting saved, and any other identifier only starts the period
again. A secondary window ignores every command. A command that arrives
while a dialog is open runs at once inside the dialog; the dialog's own
restart then finds both timers running."""

import time
import unittest

import wg
from test_dialogs import (TIMER_SETUP, assert_seconds, close_by, current_dialog, open_dialog,
                          seconds_to_exit, sleep_until, started, trace, wait_no_dialog)


def dword(seconds):
    return (wg.REG_DWORD, seconds.to_bytes(4, 'little'))


class Commands(wg.LaneTest):
    LANE = 'mon1'
    SETTING = 30

    def test_save_writes_the_current_setting_at_once(self):
        # Only the low word of wParam names the command.
        cases = [('save', [(202, 0)], 30),
                 ('default, then save', [(201, 0), (202, 0)], 20),
                 ('save with a high word and an lParam', [(0x10000 | 202, 77)], 30)]
        for name, commands, stored in cases:
            with self.subTest(name):
                self.lane.reg_set_seconds(30)
                run = self.start()
                started(run, 30000)
                self.lane.wait_windows(1)
                self.lane.reg_delete_value()
                self.assertIsNone(self.lane.reg_get())
                for wparam, lparam in commands:
                    self.assertEqual(self.lane.send('main', 'WM_COMMAND', wparam, lparam)['result'], 1)
                self.assertEqual(self.lane.reg_get(), dword(stored))
                self.assertTrue(run.running(), 'written while the program still runs')
                self.lane.post('main', 'WM_CLOSE')
                self.assertEqual(run.wait_exit(10), 0)
                run.kill()

    def test_default_sets_20_seconds_and_saves_nothing(self):
        run = self.start(['-t', '3'])
        started(run, 3000)
        self.lane.wait_windows(1)
        self.lane.reg_delete_value()
        sent = time.monotonic()
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 201)['result'], 1)
        self.assertIsNone(self.lane.reg_get(), 'the default command saved the setting')
        # A restart with the run's 3 s would have ended it by now.
        sleep_until(sent + 4.5)
        self.assertTrue(run.running(), run.transcript())
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)
        self.assertEqual(self.lane.reg_get(), dword(20), 'the close saves the new setting')

    def test_exit_ends_the_run_with_the_setting_saved(self):
        run = self.start()
        started(run, 30000)
        self.lane.wait_windows(1)
        self.lane.reg_delete_value()
        posted = time.monotonic()
        self.lane.post('main', 'WM_COMMAND', 203)
        took = seconds_to_exit(self, run, posted, 10)
        assert_seconds(self, 'exit command to the end of the process', took, 0.0, 3.0)
        self.assertEqual(self.lane.reg_get(), dword(30))
        self.assertEqual(self.lane.windows(), [])
        self.assertFalse(self.lane.mutex_exists(), 'the instance mutex outlived the run')

    def test_other_identifiers_only_restart_the_period(self):
        for ident in (205, 300):
            with self.subTest(ident=ident):
                self.lane.reg_set_seconds(30)
                run = self.start(['-t', '3'])
                t0 = started(run, 3000)
                self.lane.wait_windows(1)
                quiet_from = len(run.lines)
                sleep_until(t0 + 2.0)
                posted = time.monotonic()
                self.lane.post('main', 'WM_COMMAND', ident)
                took = seconds_to_exit(self, run, t0, 10)
                assert_seconds(self, '%d at 2 s into a 3 s run: end after the start' % ident,
                               took, 4.6, 6.0)
                assert_seconds(self, '%d: end after the command' % ident,
                               took - (posted - t0), 2.7, 4.0)
                self.assertEqual(run.lines[quiet_from:], [], 'the command said something')
                self.assertEqual(self.lane.reg_get(), dword(30), 'the setting changed')
                run.kill()


class SecondaryWindows(wg.LaneTest):
    LANE = 'mon3'
    SETTING = 30

    def test_commands_to_a_secondary_window_do_nothing(self):
        run = self.start(['-t', '4'])
        t0 = started(run, 4000)
        self.lane.wait_windows(3)
        self.lane.reg_delete_value()
        sleep_until(t0 + 1.2)
        # The restart first, the exit last: whichever got through would show.
        for target in ('child:2', 'child:3'):
            for ident in (205, 201, 202, 210, 220, 203):
                with self.subTest(target=target, ident=ident):
                    # Sent: a dialog opened by it would hold the probe, which
                    # then fails after its own 5 s.
                    self.assertEqual(self.lane.send(target, 'WM_COMMAND', ident)['result'], 0)
        self.assertIsNone(current_dialog(self.lane))
        self.assertIsNone(self.lane.reg_get(), 'a secondary window saved the setting')
        self.assertEqual(len(self.lane.windows()), 3)
        # Not restarted: the run ends 4 s after its start, not after the commands.
        took = seconds_to_exit(self, run, t0, 10)
        assert_seconds(self, 'end after the start (4 s run)', took, 3.7, 4.9)
        self.assertEqual(self.lane.reg_get(), dword(30))


class CommandInsideDialog(wg.LaneTest):
    LANE = 'mon1'
    SETTING = 30

    def test_runs_at_once_and_the_dialogs_restart_finds_the_timers_running(self):
        run = self.start(['-t', '3'])
        started(run, 3000)
        self.lane.wait_windows(1)
        dlg = open_dialog(self.lane, 210, TIMER_SETUP)
        at = len(run.lines)
        sent = time.monotonic()
        # Answered while the dialog is open: its loop dispatches the command.
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 205)['result'], 1)
        self.assertEqual(current_dialog(self.lane)['hwnd'], dlg['hwnd'])
        sleep_until(sent + 1.0)
        self.assertEqual(run.lines[at:], [], 'something failed before the dialog ended')

        closed = close_by(self.lane, 'click 2', dlg)
        wait_no_dialog(self.lane)
        first = run.wait_line(trace('app_wnd_proc', 'start mm timer 1 failed'), 5, at)
        run.wait_line(trace('app_wnd_proc', 'start mm timer 2 failed'), 5, at)
        self.assert_lines_in_order(run, [trace('app_wnd_proc', 'start mm timer 1 failed'),
                                         trace('app_wnd_proc', 'start mm timer 2 failed')])
        self.assertEqual(first.file, 'main.cpp')

        # The period runs from the command inside the dialog, not from its end.
        took = seconds_to_exit(self, run, sent, 10)
        assert_seconds(self, 'end after the command inside the dialog', took, 2.7, 4.0)
        assert_seconds(self, 'end after the dialog closed', took - (closed - sent), 1.5, 2.6)
        self.assertEqual(self.lane.reg_get(), dword(30))


if __name__ == '__main__':
    unittest.main()
