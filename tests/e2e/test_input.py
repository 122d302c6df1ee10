"""Input suppression and closing, as a person and other programs meet them.

A person's input, sent through the X server with xdotool over every covering
window (clicks of every button, double clicks, drags, moves, the wheel, keys
including Alt+F4, Escape, Alt+Tab and Ctrl+Esc), changes nothing: the
program keeps running with the same windows, the pointer stays hidden, the
run ends by itself at its time, and nothing the windows cover gets any of
it. What is covered is witness.exe's window, another program's ordinary
window, started before wipeguard and the foreground window until then; it
counts the mouse and keyboard messages it gets, and a click and a key given
to it before and after the run show that it does count them.

The pointer: GetCursorInfo under Wine reports the show count of the
foreground window's thread, so while a covering window is in the foreground
it tells whether wipeguard has hidden the pointer; the witness's own, shown
pointer before and after the run shows that it can say so.

WM_CLOSE from outside: to the main window it ends the program with exit code
0 through the close sequence, which saves the setting and takes the
secondary windows down with it; to a secondary window alone it ends the
program without that sequence, so the setting is not written. (WM_COMMAND to
a secondary window is test_commands.SecondaryWindows' case.)
"""

import time
import unittest

import wg
import witness
from wg import EXIT_SLACK, LAYOUTS, PROGRAM_CLASSES, by_handle, dword, sleep_until

# Points over every covering window of a lane, and what lies there.
POINTS = {
    'mon1': [((960, 540), 'the picture'), ((30, 10), 'the count box'),
             ((4, 1075), 'the bottom-left corner'), ((1915, 4), 'the top-right corner'),
             ((1919, 1079), 'the last pixel')],
    'mon3': [((300, 300), 'all three windows'), ((700, 550), 'the main window and Monitor 2'),
             ((1000, 900), 'the main window alone'), ((20, 8), 'the count boxes'),
             ((1279, 1023), 'the main window\'s last pixel')],
}


def click(button, times=1):
    """xdotool's click, with a short pause (its own default is 100 ms)."""
    return ['click', '--repeat', str(times), '--delay', '40', str(button)]


# Over each point: every button clicked, left and right double clicks, a
# drag, small moves, the wheel both ways and sideways.
MOUSE = (click(1) + click(3) + click(2) + click(1, 2) + click(3, 2) +
         ['mousedown', '1', 'mousemove_relative', '--', '25', '15', 'mouseup', '1',
          'mousemove_relative', '--', '-25', '-15'] +
         click(4) + click(5) + click(6) + click(7))
# After the clicks, to whichever window they made the active one.
KEYS = ['a', 'Return', 'space', 'Escape', 'alt+F4']
# Then the keys that ask the system or the shell for something.
SYSTEM_KEYS = ['alt+Tab', 'ctrl+Escape', 'alt+space', 'F10', 'shift+F10', 'Menu', 'super',
               'alt+F4', 'ctrl+w', 'ctrl+F4', 'Escape']

# The input over every point is a dozen xdotool calls whose pace is the X
# server's and Wine's, about 4 s on a loaded host: the period holds it with
# room to spare, and the checks after it are sized from the probe's cost.
RUN_SECONDS = 15


@wg.lanes('mon1', 'mon3')
class Input:
    """A person's input over every covering window, with another program's
    window below them."""

    def look(self, points):
        return witness.look(self.lane, points)

    def assert_covered(self, seen, when):
        self.assertIn(seen['foreground']['class'], PROGRAM_CLASSES,
                      'foreground %s: %s' % (when, seen['foreground']))
        self.assertFalse(seen['cursor_flags'] & witness.CURSOR_SHOWING,
                         'the pointer shows %s' % when)
        for (xy, what), at in zip(POINTS[self.LANE], seen['at']):
            self.assertIn(at['class'], PROGRAM_CLASSES, '%s at %s (%s) %s' % (at, xy, what, when))

    def test_real_input(self):
        """Real input changes nothing and reaches nothing below."""
        points = [xy for xy, _ in POINTS[self.LANE]]
        below = witness.Watcher(self.lane, LAYOUTS[self.LANE][0][1], 60)
        self.addCleanup(below.kill)

        # The witness counts what a person gives it, and shows the pointer.
        self.lane.xdotool('mousemove', 500, 400, 'click', '1')
        self.lane.xdotool('key', 'a')
        seen = self.look(points)
        self.assertEqual(seen['foreground']['hwnd'], below.hwnd, seen)
        self.assertTrue(seen['cursor_flags'] & witness.CURSOR_SHOWING, seen)
        mouse0, keys0 = below.wait_counts(lambda mouse, keys: mouse and keys)
        self.assertGreater(mouse0, 0, 'the witness counts no mouse input')
        self.assertGreater(keys0, 0, 'the witness counts no keys')

        # After the input, the checks take three Wine programs (a look, the
        # windows, a look): the period leaves room for them as they cost here.
        after_input = 3 * 3 * self.lane.probe_seconds() + 1
        seconds = self.lane.period_for(6, at_least=RUN_SECONDS)
        run, t0 = self.start_and_time(seconds)
        wins = by_handle(self.lane.wait_windows(len(LAYOUTS[self.LANE])))
        sleep_until(t0 + 1.3)
        self.assert_covered(self.look(points), 'before the input')
        before_input = below.counts()

        for (x, y), what in POINTS[self.LANE]:
            self.lane.xdotool('mousemove', x, y, *MOUSE, timeout=20)
            self.lane.xdotool('key', '--delay', '20', *KEYS)
        self.lane.xdotool('key', '--delay', '20', *SYSTEM_KEYS, timeout=20)
        self.lane.xdotool('mousemove', 640, 500)
        done = time.monotonic() - t0
        self.assertLess(done, seconds - after_input,
                        'the input took too long for the run (%.2f s of %d s)' % (done, seconds))
        time.sleep(0.3)

        self.assertTrue(run.running(), 'the input ended the run:\n' + run.transcript())
        self.assertEqual(by_handle(self.lane.windows()), wins, 'the windows changed')
        self.assert_covered(self.look(points), 'after the input')
        self.assertEqual(below.counts(), before_input,
                         '(mouse, keyboard) messages that reached the covered window')
        self.assert_ends_at(run, t0, seconds)

        # Uncovered again, the witness gets input as before.
        self.lane.xdotool('mousemove', 600, 450, 'click', '1')
        self.lane.xdotool('key', 'b')
        seen = self.look(points)
        self.assertTrue(seen['cursor_flags'] & witness.CURSOR_SHOWING, seen)
        mouse0, keys0 = before_input
        mouse1, keys1 = below.wait_counts(lambda mouse, keys: mouse > mouse0 and keys > keys0)
        self.assertGreater(mouse1, mouse0, 'the witness got no mouse input after the run')
        self.assertGreater(keys1, keys0, 'the witness got no keys after the run')
        below.close()


@wg.lanes('mon1', 'mon3')
class Close:
    """WM_CLOSE to the main window, from another program."""

    def test_close_main(self):
        """A close to the main window saves the setting and ends the run."""
        # (what is stored before, the stored value after the close)
        cases = [(None, dword(20)),
                 # Refused at start-up (the timer cannot run it): 20 s stand
                 # in for it and are what the close writes back.
                 (100, dword(20)),
                 # The setting, not the run's -t 30, is what is saved.
                 (7, dword(7))]
        for stored, after in cases:
            with self.subTest(stored=stored):
                if stored is None:
                    self.lane.reg_delete_key()
                else:
                    self.lane.reg_set_seconds(stored)
                run, t0 = self.start_and_time(30)
                self.lane.wait_windows(len(LAYOUTS[self.LANE]))
                sleep_until(t0 + 1.3)
                self.lane.post('main', 'WM_CLOSE')
                posted = time.monotonic()
                self.assertEqual(run.wait_exit(10), 0, run.transcript())
                self.assertLess(time.monotonic() - posted, EXIT_SLACK + 1, 'slow to end')
                self.assertEqual(self.lane.windows(), [], 'windows left after the close')
                self.assertFalse(self.lane.mutex_exists(), 'the instance mutex outlived the run')
                self.assertEqual(self.lane.reg_get(), after, 'the stored setting')
                run.kill()


@wg.lanes('mon3')
class CloseSecondary:
    """WM_CLOSE to a secondary window alone, from another program."""

    def test_close_secondary(self):
        """A close to a secondary window alone ends the run without saving."""
        for target in ('child:2', 'child:3'):
            with self.subTest(target=target):
                self.lane.reg_delete_key()
                run, t0 = self.start_and_time(30)
                self.lane.wait_windows(3)
                sleep_until(t0 + 1.3)
                self.lane.post(target, 'WM_CLOSE')
                posted = time.monotonic()
                self.assertEqual(run.wait_exit(10), 0, run.transcript())
                self.assertLess(time.monotonic() - posted, EXIT_SLACK + 1, 'slow to end')
                self.assertEqual(self.lane.windows(), [], 'windows left after the close')
                self.assertFalse(self.lane.mutex_exists(), 'the instance mutex outlived the run')
                self.assertIsNone(self.lane.reg_get(), 'the setting was written')
                run.kill()


if __name__ == '__main__':
    unittest.main()
