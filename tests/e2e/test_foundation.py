"""The covering windows, as a user meets them: start wipeguard on one monitor
and on three, see every monitor covered by a topmost borderless window and
the start-up reported in the trace; start it a second time and be refused;
close it and see it end cleanly."""

import re
import unittest

import wg
from wg import LAYOUTS, OS_VERSION, trace, window_lines

WS_CLIPSIBLINGS = 0x04000000
WS_EX_TOPMOST = 0x00000008

ALREADY_RUNNING = re.compile(
    r'^\[main\.cpp, WinMain\(\), line \d+\] CreateMutex failed -- application already running$')


def start_up_trace(layout):
    """The lines start-up writes for the windows, in their order."""
    return [OS_VERSION] + [trace(func, message) for _, func, message in window_lines(layout)]


def expected_windows(layout):
    """title -> what the window of that monitor must be like."""
    out = {}
    for i, (device, rect) in enumerate(layout):
        out['TalAppWnd' if i == 0 else 'Monitor %d' % (i + 1)] = {
            'class': 'TalAppClass' if i == 0 else 'TalChildClass',
            'rect': rect,
            # WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE; the system adds
            # WS_CLIPSIBLINGS to every top-level window, so that bit is not ours.
            'style': '0x92000000',
            'topmost': True,
            'visible': True,
            'class_style': '0x0228',
            'brush': '0xECECEC',
            'cursor': True,
            'icon': True,
        }
    return out


def actual_windows(wins):
    return {w['title']: {
        'class': w['class'],
        'rect': tuple(w['rect']),
        'style': '0x%08X' % (int(w['style'], 16) & ~WS_CLIPSIBLINGS),
        'topmost': bool(int(w['exstyle'], 16) & WS_EX_TOPMOST),
        'visible': w['visible'],
        'class_style': w['class_style'],
        'brush': w['brush'],
        'cursor': w['cursor'],
        'icon': w['icon'],
    } for w in wins}


@wg.lanes('mon1', 'mon3')
class Covering:
    """Start, check the trace and every window, close with WM_CLOSE."""

    def test_covered(self):
        """Every monitor is covered and close ends the run."""
        layout = LAYOUTS[self.LANE]
        self.assertEqual([(m['device'], tuple(m['rect'])) for m in self.lane.monitors()],
                         layout, 'the lane itself has the wrong monitors')

        run = self.start()
        expected_trace = start_up_trace(layout)
        run.wait_line(expected_trace[-1])
        self.lane.wait_windows(len(layout))
        wins = self.lane.windows_in_full()

        self.assertRegex(run.lines[0].text, OS_VERSION, 'the first line')
        self.assert_lines_in_order(run, expected_trace)
        self.assertEqual(actual_windows(wins), expected_windows(layout))
        self.assertEqual(len({w['pid'] for w in wins}), 1, 'all windows from one process')
        self.assertTrue(run.running())

        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)
        self.assertEqual(self.lane.windows(), [])
        self.assertFalse(self.lane.mutex_exists(), 'the instance mutex outlived the run')


@wg.lanes('mon1')
class SingleInstance:
    def test_second_start(self):
        """A second start is refused, and the first goes on."""
        first = self.start()
        before = self.lane.wait_windows(1)

        second = self.start(clean=False)
        self.assertEqual(second.wait_exit(15), 0)
        texts = [l.text for l in second.lines]
        self.assertEqual(len(texts), 2, 'the refused start says exactly two things: %s' % texts)
        self.assertRegex(texts[0], OS_VERSION)
        self.assertRegex(texts[1], ALREADY_RUNNING)

        self.assertTrue(first.running(), 'the first instance ended:\n' + first.transcript())
        self.assertEqual(self.lane.windows(), before, 'the refused start changed the windows')

        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(first.wait_exit(10), 0)

        third = self.start(clean=False)
        third.wait_line(trace('do_for_primary_monitor', 'main window on device '
                              r'\\.\DISPLAY1 is (0, 0) (1920, 1080)'))
        self.lane.wait_windows(1)
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(third.wait_exit(10), 0)


if __name__ == '__main__':
    unittest.main()
