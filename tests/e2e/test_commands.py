"""The commands, sent by another program (the probe) to the main window of
class TalAppClass as WM_COMMAND: save (202) writes the setting at once,
default (201) goes back to 20 s and saves nothing, exit (203) ends the run
with the setting saved, and any other identifier only starts the period
again. A secondary window ignores every command. A command that arrives
while a dialog is open runs at once inside the dialog; the dialog's own
restart then finds both timers running."""

import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import wg
from dialogs import TIMER_SETUP, close_by, current_dialog, open_dialog, wait_no_dialog
from wg import EXIT_SLACK, assert_seconds, dword, seconds_to_exit, sleep_until, started, trace


@wg.lanes('mon1')
class Commands:
    SETTING = 30

    def test_save(self):
        """Save writes the current setting at once."""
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

    def test_default(self):
        """Default sets 20 seconds and saves nothing."""
        # A period that holds the calls before the command (the windows, the
        # delete, the send, the read) on this machine, and well under 20 s.
        seconds = self.lane.period_for(5, at_least=3)
        self.assertLess(seconds + EXIT_SLACK, 20, 'probe calls too slow to tell the periods apart')
        run = self.start(['-t', str(seconds)])
        started(run, seconds * 1000)
        self.lane.wait_windows(1)
        self.lane.reg_delete_value()
        sent = time.monotonic()
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 201)['result'], 1)
        self.assertIsNone(self.lane.reg_get(), 'the default command saved the setting')
        # A restart with the run's own period would have ended it by now.
        sleep_until(sent + seconds + EXIT_SLACK)
        self.assertTrue(run.running(), run.transcript())
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)
        self.assertEqual(self.lane.reg_get(), dword(20), 'the close saves the new setting')

    def test_exit(self):
        """Exit ends the run with the setting saved."""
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

    def test_other_identifiers(self):
        """Other identifiers only restart the period."""
        # The command goes out a second before the end, at a moment the test
        # picks once the period has held the calls of the start-up checks.
        seconds = self.lane.period_for(3, at_least=3)
        for ident in (205, 300):
            with self.subTest(ident=ident):
                self.lane.reg_set_seconds(30)
                run = self.start(['-t', str(seconds)])
                t0 = started(run, seconds * 1000)
                self.lane.wait_windows(1)
                quiet_from = len(run.lines)
                sleep_until(t0 + seconds - 1.0)
                posted = time.monotonic()
                self.lane.post('main', 'WM_COMMAND', ident)
                delivered = time.monotonic()
                self.assertLess(delivered - t0, seconds - 0.3,
                                'the post came too late to tell a restart from the end')
                took = seconds_to_exit(self, run, t0, seconds + 10)
                # Not before the command's own period; at the latest that
                # period after the probe returned, and Wine's slack.
                assert_seconds(self, '%d a second before the end of a %d s run: end after the '
                               'start' % (ident, seconds), took,
                               (posted - t0) + seconds - 0.3,
                               (delivered - t0) + seconds + EXIT_SLACK)
                assert_seconds(self, '%d: end after the command' % ident,
                               took - (posted - t0), seconds - 0.3,
                               seconds + (delivered - posted) + EXIT_SLACK)
                self.assertEqual(run.lines[quiet_from:], [], 'the command said something')
                self.assertEqual(self.lane.reg_get(), dword(30), 'the setting changed')
                run.kill()


@wg.lanes('mon3')
class SecondaryWindows:
    SETTING = 30

    def test_commands_ignored(self):
        """Every command to each secondary window, in a run whose period
        (the stored 30 s) holds the sends however slow they are; the test
        closes it when it has looked. The close's save shows that the
        default command did not get through either (it would save 20)."""
        run = self.start()
        started(run, 30000)
        self.lane.wait_windows(3)
        self.lane.reg_delete_value()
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
        self.assertTrue(run.running(), 'the run ended:\n' + run.transcript())
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)
        self.assertEqual(self.lane.reg_get(), dword(30), 'what the close saved')

    def test_no_restart(self):
        """The commands that restart the period when the main window gets
        them, sent to both secondary windows at 1.2 s into a 4 s run: the run
        still ends 4 s after its start. They go out side by side, one probe
        each, so that the time they take is that of one probe call, not six."""
        commands = [(target, ident) for target in ('child:2', 'child:3')
                    for ident in (205, 201, 202)]
        run = self.start(['-t', '4'])
        t0 = started(run, 4000)
        self.lane.wait_windows(3)
        sleep_until(t0 + 1.2)
        with ThreadPoolExecutor(len(commands)) as pool:
            answers = list(pool.map(
                lambda c: self.lane.send(c[0], 'WM_COMMAND', c[1])['result'], commands))
        sent = time.monotonic() - t0
        self.assertEqual(answers, [0] * len(commands), 'answers to %s' % commands)
        self.assertLess(sent, 4 - 0.3, 'the sends ran past the period (%.2f s of 4 s)' % sent)
        # Not restarted: a restart at 1.2 s or later would end it at 5.2 s.
        took = seconds_to_exit(self, run, t0, 14)
        assert_seconds(self, 'end after the start (4 s run)', took, 3.7, 4.9)
        self.assertEqual(self.lane.reg_get(), dword(30))


@wg.lanes('mon1')
class CommandInsideDialog:
    SETTING = 30

    def test_command_in_dialog(self):
        """The command runs at once, and the dialog's restart finds the timers
        running."""
        # The calls from the start to the command, and from the command to
        # the dialog's close, fit in the period on this machine.
        seconds = self.lane.period_for(4, at_least=3)
        run = self.start(['-t', str(seconds)])
        started(run, seconds * 1000)
        self.lane.wait_windows(1)
        dlg = open_dialog(self.lane, 210, TIMER_SETUP)
        at = len(run.lines)
        sent = time.monotonic()
        # Answered while the dialog is open: its loop dispatches the command.
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 205)['result'], 1)
        self.assertEqual(current_dialog(self.lane)['hwnd'], dlg['hwnd'])
        sleep_until(sent + seconds / 3.0)
        self.assertEqual(run.lines[at:], [], 'something failed before the dialog ended')

        closed = close_by(self.lane, 'click 2', dlg)
        wait_no_dialog(self.lane)
        first = run.wait_line(trace('app_wnd_proc', 'start mm timer 1 failed'), 5, at)
        run.wait_line(trace('app_wnd_proc', 'start mm timer 2 failed'), 5, at)
        self.assert_lines_in_order(run, [trace('app_wnd_proc', 'start mm timer 1 failed'),
                                         trace('app_wnd_proc', 'start mm timer 2 failed')])
        self.assertEqual(first.file, 'main.cpp')

        # The period runs from the command inside the dialog, not from its end.
        took = seconds_to_exit(self, run, sent, seconds + 10)
        assert_seconds(self, 'end after the command inside the dialog', took,
                       seconds - 0.3, seconds + 1.0)
        # Sooner than a whole period after the close, which a restart at the
        # dialog's end would take.
        assert_seconds(self, 'end after the dialog closed', took - (closed - sent),
                       seconds - (closed - sent) - 0.5, seconds - 0.4)
        self.assertEqual(self.lane.reg_get(), dword(30))


if __name__ == '__main__':
    unittest.main()
