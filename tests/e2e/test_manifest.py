"""What the application manifest changes in a run under Wine.

The version: Windows answers GetVersionEx with the system's own version only
to a program that names that system among its supported ones, and 6.2 to
the others from Windows 8.1 on; Wine does the same. With the lane's system
set to each version in turn (Wine's per-program Version setting), start-up
reports that version.

The scaling: with the prefix at 150 % and at 200 % (LogPixels 144 and 192,
in both places Wine reads it, the lane's server restarted to take it), the
covering windows still cover each monitor exactly, in physical pixels, and
the screen shows the picture and the count box where the layout puts them
on those monitors. The count itself, in the system font, grows with the
scale and spills over the top and bottom of its box (the painter selects no
font and does not clip), so only the box's sides and inner corners are
checked. The lane goes back to 96 afterwards: lanes are reused."""

import re
import subprocess
import unittest

import wg

APP_DEFAULTS = r'HKCU\Software\Wine\AppDefaults\wipeguard.exe'
SCALE_KEYS = (r'HKCU\Control Panel\Desktop', r'HKCC\Software\Fonts')

FIELD = (236, 236, 236)
PICTURE_BACKGROUND = (237, 237, 237)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)

# Per lane: every window's rectangle (its monitor's), and, on the screen,
# the main window's picture (x, y, width, height) and count box (left, top,
# right, bottom) for a 1024 x 768 picture, which the main window paints last.
LAYOUTS = {
    'mon1': {'windows': {'TalAppWnd': [0, 0, 1920, 1080]},
             'picture': (448, 156, 1024, 768), 'box': (0, 0, 72, 22)},
    'mon3': {'windows': {'TalAppWnd': [0, 0, 1280, 1024], 'Monitor 2': [0, 0, 800, 600],
                         'Monitor 3': [0, 0, 640, 480]},
             'picture': (128, 128, 1024, 768), 'box': (0, 0, 48, 21)},
}


def os_version(text):
    m = re.match(r'^\[main\.cpp, WinMain\(\), line \d+\] OS version (\d+\.\d+)$', text)
    return m.group(1) if m else text


def grab(lane):
    ppm = subprocess.run(['import', '-window', 'root', '-display', lane.display, '-depth', '8',
                          'ppm:-'], stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
                         check=True).stdout
    return wg.Screen(ppm)


def restart_server(lane):
    """The lane's server ended and started again the way scripts/lanes.sh
    starts it: persistent, its streams closed and in a session of its own
    (ctest waits for every process that holds a test's pipes), booted, and
    with its desktop holder."""
    quiet = dict(env=lane.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, start_new_session=True)
    subprocess.run(['wineserver', '-k'], timeout=30, **quiet)
    subprocess.run(['wineserver', '-w'], timeout=30, **quiet)
    subprocess.run(['wineserver', '-p'], timeout=30, check=True, **quiet)
    subprocess.run(['wine', 'wineboot'], timeout=120, check=True, **quiet)
    lane.hold_desktop()
    # The new server learns the monitors anew; later tests take the lane
    # as scripts/lanes.sh checked it.
    want = sorted(rect for _device, rect in wg.LAYOUTS[lane.kind])
    got = sorted(tuple(m['rect']) for m in lane.monitors())
    if got != want:
        raise AssertionError('after the restart Wine reports the monitors %s, not the '
                             'lane\'s %s' % (got, want))


def set_scaling(lane, log_pixels):
    for key in SCALE_KEYS:
        r = lane.wine('reg', 'add', key, '/v', 'LogPixels', '/t', 'REG_DWORD',
                      '/d', str(log_pixels), '/f')
        if r.returncode != 0:
            raise AssertionError('reg add %s: %s' % (key, r.stderr.decode('latin-1')))
    restart_server(lane)


@wg.lanes('mon1')
class ReportedVersion:
    def test_reported_versions(self):
        """Start-up reports each supported system as it is."""
        self.addCleanup(self.lane.wine, 'reg', 'delete', APP_DEFAULTS, '/f')
        for setting, version in [('win7', '6.1'), ('win8', '6.2'), ('win81', '6.3'),
                                 ('win10', '10.0')]:
            with self.subTest(setting):
                r = self.lane.wine('reg', 'add', APP_DEFAULTS, '/v', 'Version', '/t', 'REG_SZ',
                                   '/d', setting, '/f')
                self.assertEqual(r.returncode, 0, r.stderr)
                run = self.start(['-t', '5'])
                wg.started(run, 5000)
                self.lane.post('main', 'WM_CLOSE')
                self.assertEqual(run.wait_exit(10), 0)
                self.assertEqual(os_version(run.lines[0].text), version, run.transcript())


@wg.lanes('mon1', 'mon3')
class Scaling:
    def test_scaling(self):
        """The windows, the picture and the box in physical pixels at 150 and 200
        percent."""
        self.addCleanup(set_scaling, self.lane, 96)
        layout = LAYOUTS[self.LANE]
        for percent, log_pixels in [(150, 144), (200, 192)]:
            with self.subTest('%d %%' % percent):
                set_scaling(self.lane, log_pixels)
                self.check_covering(layout)

    def check_covering(self, layout):
        self.assertEqual(sorted(tuple(m['rect']) for m in self.lane.monitors()),
                         sorted(tuple(r) for r in layout['windows'].values()),
                         'the lane itself has other monitors')
        # The shot and the windows are taken while the program is held at
        # the start of the second tick's round: the screen then shows what
        # the first tick drew, and nothing moves while they are read.
        def look():
            return grab(self.lane), self.lane.windows()

        run, looks = self.held_looks(3, len(layout['windows']), (2,), look)
        self.assertIn(2, looks, 'no look at the held program\n' + run.transcript())
        shot, wins = looks[2]

        self.assertEqual({w['title']: w['rect'] for w in wins}, layout['windows'])
        x, y, w, h = layout['picture']
        l, t, r, b = layout['box']
        expected = [
            ('picture, top-left corner', (x, y), PICTURE_BACKGROUND),
            ('picture, top-right corner', (x + w - 1, y), PICTURE_BACKGROUND),
            ('picture, bottom-left corner', (x, y + h - 1), PICTURE_BACKGROUND),
            ('picture, bottom-right corner', (x + w - 1, y + h - 1), PICTURE_BACKGROUND),
            ('field right of the picture', (x + w, y), FIELD),
            ('field below the picture', (x + w - 1, y + h), FIELD),
            ('box fill, top-left inside', (l + 2, t + 2), WHITE),
            ('box fill, top-right inside', (r - 3, t + 2), WHITE),
        ] + [('box, left side', (l, row), BLACK) for row in range(t, b)] + [
            ('box, right side', (r - 1, row), BLACK) for row in range(t, b)]
        wrong = ['  %-12s %s: expected %s, actual %s' % (xy, what, colour, shot.pixel(*xy))
                 for what, xy, colour in expected if shot.pixel(*xy) != colour]
        self.assertEqual(wrong, [], 'pixels off the layout:\n' + '\n'.join(wrong))
        ink = [(px, py) for py in range(t + 1, b - 1) for px in range(l + 1, r - 1)
               if shot.pixel(px, py) == BLACK]
        self.assertGreaterEqual(len(ink), 10, 'no digits in the box')


if __name__ == '__main__':
    unittest.main()
