"""The display changes while the screens are covered: a monitor that grows
during a run is covered whole again within a moment, with the picture
centred on it, and the strip it gained takes no click and no key.

The lane is one of its own from scripts/lanes.sh (layout grow: an X screen
of 1920x1080 that xrandr grows to 2560x1080, as a tablet turned or a monitor
plugged in changes a Windows display), since no test lane's display may
change under the other tests.

The program checks the display once a second (and at WM_DISPLAYCHANGE, which
Wine does not send for an xrandr change): a change must be covered by the
first check that begins after it, as the program's own breakpoint there
shows, however long the host takes to run that check. What the screen shows
is looked at while the program is held at a later check, once the change's
repaints are long done; nothing of the program moves meanwhile."""

import os
import sys
import time
import unittest

import wg
import witness
from dialogs import TIMER_SETUP, open_dialog, type_seconds_and_click_ok

LANE_SET = 'e2e-display'
# The other program's window, across the screen's first right edge: Wine
# maps only a window that is at least partly on the screen, and once the
# screen grows most of this one lies in the new strip.
STRIP_WINDOW = (1800, 300, 2400, 700)
IN_STRIP = (2200, 500)
FIELD = (236, 236, 236)
PICTURE_EDGE = (237, 237, 237)


class GrowingDisplay(unittest.TestCase):
    """The display grows during a run."""

    @classmethod
    def setUpClass(cls):
        cls.log = open(os.path.join(wg.BUILD, LANE_SET + '.log'), 'wb')
        # A set left by a run that was killed would refuse the lane.
        wg.stop_lane_set(wg.BUILD, LANE_SET, cls.log)
        got = wg.add_lane(wg.BUILD, LANE_SET, 'grow', 'grow', cls.log)
        if got is None:
            cls.log.close()
            raise RuntimeError('no grow lane came up; see %s' % cls.log.name)
        cls.lane = got[0]

    @classmethod
    def tearDownClass(cls):
        wg.stop_lane_set(wg.BUILD, LANE_SET, cls.log)
        cls.log.close()

    def setUp(self):
        self.lane.clear()
        self.lane.shrink_screen()
        self.lane.reg_delete_key()
        self.assertEqual([[0, 0, 1920, 1080]], [m['rect'] for m in self.lane.monitors()])

    def start(self, *args, on_check=None):
        """A run held at each of its display checks: on_check(hit) is
        called there while the program stands still."""
        run = self.lane.start_held(args, {'display_check': wg.code_points()['display_check']},
                                   on_check or (lambda hit: None))
        self.addCleanup(run.kill)
        return run

    def checks_after(self, run, since, count, timeout=10):
        """Waits for count display checks that began after since
        (wg.trace_clock) and returns them."""
        deadline = time.monotonic() + timeout
        while True:
            checks = [h for h in list(run.hits) if h.seconds > since]
            if len(checks) >= count or time.monotonic() > deadline:
                self.assertGreaterEqual(len(checks), count, 'display checks after %.3f:\n%s'
                                        % (since, run.transcript()))
                return checks[:count]
            time.sleep(0.05)

    def assert_covered_by_the_next_check(self, run, changed):
        """The line of the change came before the end of the first display
        check that began after the change was made (changed, trace_clock):
        before the check after it began."""
        line = run.wait_line(wg.DISPLAY_CHANGED, timeout=10)
        at = run.lines.index(line)
        first, second = self.checks_after(run, changed, 2)
        print('  display checks after the change: %.3f and %.3f s later; the change line '
              'after %d lines, the second check after %d'
              % (first.seconds - changed, second.seconds - changed, at, second.after_lines),
              file=sys.stderr)
        self.assertLess(at, second.after_lines, 'the change was not covered by the first '
                        'display check after it:\n' + run.transcript())

    def row(self, y, xs):
        """The colours at (x, y) for each x, read straight from the X server."""
        pixels = self.lane.grab(0, y, 2560, 1).rows[0]
        return [pixels[x] for x in xs]

    def test_grown_monitor_covered(self):
        """The windows cover the grown monitor, and its new strip takes
        nothing."""
        # The other program is up before wipeguard (Wine would put a window
        # shown later above ours), reaching beyond the screen's edge.
        other = witness.Watcher(self.lane, STRIP_WINDOW)
        self.addCleanup(other.kill)
        period = self.lane.period_for(8, at_least=8)
        # The picture (1024 x 768, its edge a shade lighter than the field)
        # centred on 2560 x 1080: from x 768 to 1791; the field where the
        # picture stood on 1920 (from 448) and in the new strip.
        xs = [500, 767, 768, 1791, 1792, IN_STRIP[0]]
        want = [FIELD, FIELD, PICTURE_EDGE, PICTURE_EDGE, FIELD, FIELD]
        rows = {}
        changed = []

        def on_check(hit):
            # At the second check after the change, its repaints are done.
            if changed and hit.seconds > changed[0] and len(rows) < 2:
                rows[hit.seconds] = self.row(540, xs)

        run = self.start('-t', str(period), on_check=on_check)
        t0 = wg.started(run, period * 1000)
        self.lane.wait_windows(1)
        # Past the first tick: the first paint has settled.
        wg.sleep_until(t0 + 1.5)

        self.lane.grow_screen()
        changed.append(wg.trace_clock())
        self.assert_covered_by_the_next_check(run, changed[0])
        wins = self.lane.windows()
        self.assertEqual([('TalAppWnd', [0, 0, 2560, 1080], True)],
                         [(w['title'], w['rect'], w['visible']) for w in wins])
        self.checks_after(run, changed[0], 2)
        got = rows[sorted(rows)[-1]]
        print('  row 540 at %s, held at the second check after the change: %s' % (xs, got),
              file=sys.stderr)
        self.assertEqual(want, got, 'the picture is not centred on the grown monitor')
        at = witness.look(self.lane, [IN_STRIP])['at'][0]
        self.assertEqual(('TalAppClass', 'TalAppWnd'), (at['class'], at['title']))

        # A person's click and keys in the strip.
        before = other.counts()
        self.lane.xdotool('mousemove', *IN_STRIP)
        self.lane.xdotool('click', '1')
        self.lane.xdotool('key', 'a', 'b', 'c')
        after = other.wait_counts(lambda m, k: (m, k) != before, timeout=1)
        self.assertEqual(before, after, 'input in the new strip reached the other program')

        took = wg.seconds_to_exit(self, run, t0, period + 10)
        wg.assert_seconds(self, 'run', took, period - 0.5, period + wg.EXIT_SLACK)
        # A normal run's lines and one line of the change.
        expected = [wg.OS_VERSION]
        expected += [wg.trace(f, m, file=n) for n, f, m in wg.window_lines(wg.LAYOUTS['mon1'])]
        expected += [wg.trace('get_setup', 'RegOpenKeyEx error 2', file='registry.cpp'),
                     wg.trace('WinMain', 'get setup failed'),
                     wg.trace('WinMain', 'timeout in msec = %d' % (period * 1000)),
                     wg.trace('follow_monitors',
                              'display changed: 1 monitors, 1 windows (1 moved, 0 opened, 0 closed)',
                              file='display_layout.cpp')]
        texts = [l.text for l in run.lines]
        self.assertTrue(len(texts) == len(expected) and
                        all(p.search(t) for p, t in zip(expected, texts)),
                        'trace differs:\n%s' % run.transcript())
        self.assertEqual(wg.dword(20), self.lane.reg_get())
        # Once the cover is gone, the pointer resting on the other window
        # moves over it; no button or key ever came.
        counts = other.close()
        self.assertEqual(0, counts['keyboard'], counts)
        self.assertEqual(set(), set(counts['first']) - {'0x0020', '0x0200'}, counts)

    def test_dialog_through_the_change(self):
        """A dialog up while the display grows stays whole and still takes
        a person's keys and a click on OK."""
        period = self.lane.period_for(8, at_least=8)
        # The dialog's pixels, read while the program is held at a display
        # check: the second after the dialog was up (its first paint long
        # done), and the second after the change (the windows moved and every
        # field drawn again).
        looks = {}
        wanted = {}

        def on_check(hit):
            for name, (since, rect) in list(wanted.items()):
                if hit.seconds > since:
                    looks.setdefault(name, []).append(
                        self.lane.grab(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]).rows)

        run = self.start('-t', str(period), on_check=on_check)
        wg.started(run, period * 1000)
        self.lane.wait_windows(1)
        dlg = open_dialog(self.lane, 210, TIMER_SETUP)
        left, top, right, bottom = dlg['rect']
        opened = wg.trace_clock()
        wanted['before'] = (opened, dlg['rect'])
        self.checks_after(run, opened, 2)
        before = looks['before'][1]
        del wanted['before']

        self.lane.grow_screen()
        changed = wg.trace_clock()
        wanted['after'] = (changed, dlg['rect'])
        self.assert_covered_by_the_next_check(run, changed)
        # The dialog stays where it was (it lies on the grown main window),
        # drawn as before.
        self.checks_after(run, changed, 2)
        now = looks['after'][1]
        del wanted['after']
        differ = sum(a != b for ra, rb in zip(before, now) for a, b in zip(ra, rb))
        self.assertEqual(0, differ, 'pixels of the dialog changed by the change of display')
        self.assertEqual([left, top, right, bottom], self.lane.probe('dialog')[0]['rect'])

        # It still takes a person's keys and a click on OK.
        type_seconds_and_click_ok(self.lane, dlg, '9')
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 202)['result'], 1)
        self.assertEqual(self.lane.reg_get(), wg.dword(9))
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)


if __name__ == '__main__':
    unittest.main()
