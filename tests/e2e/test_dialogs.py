"""The two dialogs, opened the way another program opens them: a WM_COMMAND
posted to the main window (posted, since a sent one would hold the sender
until the dialog ends). The Timer Setup dialog shows the stored setting and
takes a new one typed with real keys; Cancel, Escape and OK with the value
unchanged change nothing; a value the timer cannot run is refused. While a
dialog is open the count and the expiry wait, and the period starts in full
when it ends. The About dialog shows the product and only its Close button
ends it.

The dialog helpers live in dialogs.py, the timing ones in wg.py."""

import time
import unittest

import wg
from dialogs import (ABOUT, SECONDS_FIELD, TIMER_SETUP, close_by, current_dialog, fields,
                     open_dialog, real_keys, set_field, wait_field, wait_no_dialog)
from wg import assert_seconds, count_box, seconds_to_exit, sleep_until, started

# ---- Timer Setup -------------------------------------------------------------

@wg.lanes('mon1')
class TimerSetupChange:
    SETTING = 30

    def test_typed_value(self):
        """Shows the setting and takes a typed value."""
        run = self.start(['-t', '5'])
        started(run, 5000)
        self.lane.wait_windows(1)

        dlg = open_dialog(self.lane, 210, TIMER_SETUP)
        # The stored 30, not the run's 5: the dialog shows the setting.
        self.assertEqual(fields(dlg), {402: ('Static', 'Glintor period'), 404: ('Edit', '30'),
                                       403: ('Static', 'sec'), 1: ('Button', 'OK'),
                                       2: ('Button', 'Cancel')})
        real_keys(self.lane, TIMER_SETUP, 'End', 'BackSpace', 'BackSpace', '7')
        wait_field(self.lane, SECONDS_FIELD, '7')
        closed = close_by(self.lane, 'click 1', dlg)
        wait_no_dialog(self.lane)

        saved = time.monotonic()
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 202)['result'], 1)
        # The program handled 202 somewhere between these two moments: the
        # upper bounds take the helper calls' own time, however long here.
        answered = time.monotonic()
        self.assertEqual(self.lane.reg_get(), wg.dword(7))
        self.assertTrue(run.running())

        took = seconds_to_exit(self, run, closed, 15)
        assert_seconds(self, 'end after the dialog closed (7 s set; 202 restarted it)',
                       took, 6.8, 8.5 + (answered - closed))
        assert_seconds(self, 'end after 202', took - (saved - closed), 6.5,
                       8.5 + (answered - saved))
        self.assertFalse([m for m in run.messages() if 'refused' in m or 'failed' in m],
                         run.transcript())


@wg.lanes('mon1')
class TimerSetupNoChange:
    SETTING = 30

    def test_no_change(self):
        """Cancel, Escape and an unchanged OK change nothing."""
        # The field is changed first where the way out must ignore it.
        cases = [('Cancel button', '9', 'click 2'),
                 ('Escape key', '9', 'key Escape'),
                 ('IDCANCEL as the dialog manager sends it', '9', 'command 2'),
                 ('OK with the value unchanged', None, 'click 1')]
        for name, typed, how in cases:
            with self.subTest(name):
                self.lane.reg_set_seconds(30)
                run = self.start(['-t', '5'])
                started(run, 5000)
                self.lane.wait_windows(1)
                dlg = open_dialog(self.lane, 210, TIMER_SETUP)
                if typed:
                    set_field(self.lane, SECONDS_FIELD, typed)
                closed = close_by(self.lane, how, dlg)
                wait_no_dialog(self.lane)
                # OK unchanged keeps the run's 5 s (not the setting's 30).
                took = seconds_to_exit(self, run, closed, 15)
                assert_seconds(self, '%s: end after the dialog closed' % name, took, 4.6, 6.5)
                self.assertEqual(self.lane.reg_get(), wg.dword(30),
                                 'the setting saved at the close')
                run.kill()

    def test_count_waits(self):
        """Count and expiry wait while the dialog is open."""
        run = self.start(['-t', '3'])
        t0 = started(run, 3000)
        self.lane.wait_windows(1)
        # After the first tick the count box shows on the screen.
        sleep_until(t0 + 1.3)
        dlg = open_dialog(self.lane, 210, TIMER_SETUP)
        before = count_box(self.lane)
        time.sleep(4.0)
        # Longer than the whole period, and the run goes on.
        self.assertTrue(run.running(), run.transcript())
        self.assertEqual(current_dialog(self.lane)['hwnd'], dlg['hwnd'])
        self.assertTrue(count_box(self.lane) == before, 'the count moved with the dialog open')

        closed = close_by(self.lane, 'click 2', dlg)
        wait_no_dialog(self.lane)
        # The next tick is due a second after the close; a loaded host may
        # paint it late. Looked for until the second tick is due, while the
        # windows (up for the whole period from the close) still stand.
        moved = False
        while not moved and time.monotonic() < closed + 2.0:
            moved = count_box(self.lane) != before
            time.sleep(0.05)
        self.assertTrue(run.running(), 'the run ended within 2 s of the close:\n'
                        + run.transcript())
        self.assertTrue(moved, 'the count did not move after the dialog closed '
                        '(nor can this see it)')
        took = seconds_to_exit(self, run, closed, 10)
        assert_seconds(self, 'end after the dialog closed (3 s run)', took, 2.7, 4.3)


@wg.lanes('mon1')
class TimerSetupRefused:
    SETTING = 30

    def test_refused_values(self):
        """Values the timer cannot run change nothing."""
        run = self.start(['-t', '3'])
        started(run, 3000)
        self.lane.wait_windows(1)
        # Text that is no number reads as 0; Wine's timer runs 1 to 65 s.
        cases = [('', 0), ('abc', 0), ('0', 0), ('66', 66), ('4294967296', 0)]
        for typed, value in cases:
            with self.subTest(typed=typed):
                at = len(run.lines)
                dlg = open_dialog(self.lane, 210, TIMER_SETUP)
                self.assertEqual(fields(dlg)[SECONDS_FIELD], ('Edit', '30'))
                set_field(self.lane, SECONDS_FIELD, typed)
                close_by(self.lane, 'click 1', dlg)
                wait_no_dialog(self.lane)
                run.wait_line(wg.trace(r'\w+', 'timer setup value %d refused, timeout stays %d'
                                      % (value, 3000)), timeout=5, start=at)

        saved = time.monotonic()
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 202)['result'], 1)
        self.assertEqual(self.lane.reg_get(), wg.dword(30))
        # Still the run's 3 s, and a timer that runs: the run ends by itself.
        took = seconds_to_exit(self, run, saved, 10)
        assert_seconds(self, 'end after the last command', took, 2.7, 4.3)
        self.assertFalse([m for m in run.messages() if 'start mm timer' in m], run.transcript())

    def test_65_seconds_is_taken(self):
        run = self.start(['-t', '3'])
        started(run, 3000)
        self.lane.wait_windows(1)
        dlg = open_dialog(self.lane, 210, TIMER_SETUP)
        set_field(self.lane, SECONDS_FIELD, '65')
        closed = close_by(self.lane, 'click 1', dlg)
        wait_no_dialog(self.lane)
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 202)['result'], 1)
        self.assertEqual(self.lane.reg_get(), wg.dword(65))
        # The run's timeout is 65 s now, no longer 3 s.
        sleep_until(closed + 4.0)
        self.assertTrue(run.running(), run.transcript())
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)
        self.assertFalse([m for m in run.messages() if 'refused' in m or 'failed' in m],
                         run.transcript())


# ---- About -------------------------------------------------------------------

@wg.lanes('mon1')
class About:
    def test_about(self):
        """Shows the product, and only Close ends it."""
        run = self.start(['-t', '5'])
        started(run, 5000)
        self.lane.wait_windows(1)
        dlg = open_dialog(self.lane, 220, ABOUT)
        got = fields(dlg)
        self.assertEqual(sorted(got), [1, 1302, 1303, 1304, 1305, 1306, 1307, 1308])
        self.assertEqual(got[1302], ('Static', 'wipeguard V0.97'))
        self.assertEqual(got[1], ('Button', 'Close'))
        for ident in range(1303, 1309):
            self.assertEqual(got[ident][0], 'Static')
            self.assertTrue(got[ident][1], 'control %d has no text' % ident)

        for how in ('key Escape', 'command 2'):
            with self.subTest(how):
                close_by(self.lane, how, dlg)
                time.sleep(0.7)
                still = current_dialog(self.lane)
                self.assertTrue(still and still['hwnd'] == dlg['hwnd'], 'the dialog ended')

        closed = close_by(self.lane, 'click 1', dlg)
        wait_no_dialog(self.lane)
        self.assertTrue(run.running())
        took = seconds_to_exit(self, run, closed, 15)
        assert_seconds(self, 'end after About closed (5 s run)', took, 4.6, 6.5)


if __name__ == '__main__':
    unittest.main()
