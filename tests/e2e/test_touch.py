"""What the covering windows ask of the system for touch screens, as another
program sees it: while wipeguard runs, every covering window carries the
tablet property that turns off press-and-hold, the pen's tap and barrel
feedback, flicks and their keys (read with GetPropA from probe.exe). None of
it is traced: the trace of a run is the same line for line as ever, also
when the system has no shell32 to ask for the edge-gesture switch (switched
off for wipeguard.exe alone through Wine's per-program DLL overrides)."""

import unittest

import wg
from wg import LAYOUTS, OS_VERSION, OVERRIDES, window_lines

# TABLET_DISABLE_PRESSANDHOLD 0x1, _PENTAPFEEDBACK 0x8, _PENBARRELFEEDBACK
# 0x10, _FLICKS 0x10000, _FLICKFALLBACKKEYS 0x100000.
TABLET_FLAGS = '0x00110019'


def run_trace(layout):
    """Every line of a run with no stored setting that ends by WM_CLOSE, after
    the OS version: the windows, the setting's absence, the period."""
    return window_lines(layout) + [('registry.cpp', 'get_setup', 'RegOpenKeyEx error 2'),
                                   ('main.cpp', 'WinMain', 'get setup failed'),
                                   ('main.cpp', 'WinMain', 'timeout in msec = 20000')]


def titles(layout):
    return ['TalAppWnd'] + ['Monitor %d' % (i + 1) for i in range(1, len(layout))]


@wg.lanes('mon1', 'mon3')
class Touch:
    def covered_run(self):
        """One run: the tablet property of each window while it is up, then
        the close; checks the trace line by line."""
        layout = LAYOUTS[self.LANE]
        run = self.start()
        wg.started(run, 20000)
        self.lane.wait_windows(len(layout))
        flags = {w['title']: w['tablet'] for w in self.lane.probe('tablet-flags')}
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)

        self.assertEqual(flags, {t: TABLET_FLAGS for t in titles(layout)})
        texts = [l.text for l in run.lines]
        self.assertRegex(texts[0] if texts else '', OS_VERSION, 'the first line')
        self.assert_trace(run_trace(layout), texts[1:])

    def test_tablet_flags(self):
        """Every window carries the tablet flags and nothing is traced."""
        self.covered_run()

    def test_without_shell32(self):
        """Without shell32, start-up goes on unchanged."""
        self.addCleanup(self.lane.wine, 'reg', 'delete', OVERRIDES, '/f')
        r = self.lane.wine('reg', 'add', OVERRIDES, '/v', 'shell32', '/t', 'REG_SZ',
                           '/d', '', '/f')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.covered_run()


if __name__ == '__main__':
    unittest.main()
