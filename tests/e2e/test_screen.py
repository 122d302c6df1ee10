"""The cleaning screen as a person sees it, on one monitor and on three: the
light-gray field, the picture placed by the layout rules, and the count box
at the top-left corner with black digits on white that change every second.

What stands on the screen when. The painter draws on the whole screen's
device context. Each window's first paint, made at start-up, fills the field
and draws its outline; under Wine it stands only until the window's first
expose, which erases the window with the class brush (the same gray, without
outline) whenever the user-interface thread gets to it. So that thread is
held still where the state to look at stands: stopped by break_reader right
after the first paint has returned (Wine erases nothing while the thread is
stopped; what it drew is put on the screen by a read of the screen from
inside the program), and at the start of a later tick's round of repaints,
when the screen shows what the round before drew; the looks are made at
leisure and the thread then goes on.

Where the windows overlap. Xvfb puts every head at 0,0, so on the
three-monitor lane the 1280x1024 main window and the 800x600 and 640x480
secondary windows lie on top of each other. A tick paints the secondary
windows first and the main window last, and what a later paint draws wins.
So the screen is compared with a model of that: the picture of every window
in the tick's order, each window's box, the field gray elsewhere. A squeezed
picture is compared only where the picture is of one colour around the
source pixel, since the exact source pixel of a scaled copy is the
platform's choice.
"""

import os
import struct
import subprocess
import time
import unittest

import wg
import witness

FIELD = (236, 236, 236)
PICTURE_BACKGROUND = (237, 237, 237)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)

PICTURE_FILE = os.path.join(wg.REPO, 'res', 'splash.bmp')

# What each lane's windows paint at a tick, in the tick's order: the window
# rectangle, the picture's place (x, y, width, height) and the count box
# (left, top, right, bottom), as the layout rules place them for a 1024x768
# picture.
TICK_PAINTS = {
    'mon1': [((0, 0, 1920, 1080), (448, 156, 1024, 768), (0, 0, 72, 22))],
    'mon3': [((0, 0, 800, 600), (0, 0, 800, 600), (0, 0, 30, 12)),
             ((0, 0, 640, 480), (0, 0, 640, 480), (0, 0, 24, 10)),
             ((0, 0, 1280, 1024), (128, 128, 1024, 768), (0, 0, 48, 21))],
}

# Pixels named in the story of each lane: (what, (x, y), colour). MARK
# stands for a pixel of the picture's mark: what the tick model below says
# is there, which must be a colour other than the picture's background.
MARK = 'mark'
NAMED_PIXELS = {
    'mon1': [
        ('picture background inside its top-left corner', (448, 156), PICTURE_BACKGROUND),
        ('picture background inside its top-right corner', (1471, 156), PICTURE_BACKGROUND),
        ('picture background inside its bottom-left corner', (448, 923), PICTURE_BACKGROUND),
        ('picture background inside its bottom-right corner', (1471, 923), PICTURE_BACKGROUND),
        ('field left of the picture', (447, 156), FIELD),
        ('field above the picture', (448, 155), FIELD),
        ('field right of the picture', (1472, 923), FIELD),
        ('field below the picture', (1471, 924), FIELD),
        ('the mark, shield', (960, 300), MARK),
        ('the mark, wordmark', (1242, 620), MARK),
        ('field', (100, 540), FIELD),
        ('field', (1800, 100), FIELD),
        # The outline went with the first paint (see the module's text):
        # later paints do not fill the field again.
        ('left edge, outline erased', (0, 540), FIELD),
        ('right edge, outline erased', (1919, 540), FIELD),
        ('top edge, outline erased', (960, 0), FIELD),
        ('bottom edge, outline erased', (960, 1079), FIELD),
    ],
    'mon3': [
        # The main window's picture, natural size at 128,128. Left of and
        # above its top-left corner lie the secondary windows' pictures.
        ('main picture inside its top-left corner', (128, 128), PICTURE_BACKGROUND),
        ('main picture inside its top-right corner', (1151, 128), PICTURE_BACKGROUND),
        ('main picture inside its bottom-left corner', (128, 895), PICTURE_BACKGROUND),
        ('main picture inside its bottom-right corner', (1151, 895), PICTURE_BACKGROUND),
        ('field right of the main picture', (1152, 128), FIELD),
        ('field above the main picture, right of 800', (1151, 127), FIELD),
        ('field left of the main picture, below 600', (127, 895), FIELD),
        ('field below the main picture', (1151, 896), FIELD),
        ('the main picture\'s mark', (640, 272), MARK),
        # Monitor 2's picture, squeezed to 800x600 at 0,0, ends at 799 and 599.
        ('Monitor 2 picture, last column', (799, 50), PICTURE_BACKGROUND),
        ('field right of Monitor 2 picture', (800, 50), FIELD),
        ('Monitor 2 picture, last row', (50, 599), PICTURE_BACKGROUND),
        ('field below Monitor 2 picture', (50, 600), FIELD),
        # Monitor 3's picture, squeezed to 640x480, is painted over Monitor
        # 2's: the top of the shield shows at 0.625 of its place in the
        # picture, where Monitor 2's picture has background.
        ('Monitor 3 picture\'s mark', (302, 90), MARK),
        ('field', (1200, 1000), FIELD),
        ('field', (50, 1000), FIELD),
        ('left edge, outline erased', (0, 700), FIELD),
        ('right edge, outline erased', (1279, 700), FIELD),
        ('top edge, outline erased', (1000, 0), FIELD),
        ('bottom edge, outline erased', (700, 1023), FIELD),
    ],
}

# The first paint of the main window, looked at once it has returned: the outline on the
# window's edges, at 0 and at R - 1, B - 1, with the field just inside it,
# where no later paint of that start-up round draws (the secondary windows'
# pictures cover their whole windows, outline included).
FIRST_PAINT = {
    'mon1': {(0, 540): BLACK, (1, 540): FIELD, (1919, 540): BLACK, (1918, 540): FIELD,
             (960, 0): BLACK, (960, 1): FIELD, (960, 1079): BLACK, (960, 1078): FIELD},
    'mon3': {(0, 700): BLACK, (1, 700): FIELD, (1279, 700): BLACK, (1278, 700): FIELD,
             (1000, 0): BLACK, (1000, 1): FIELD, (700, 1023): BLACK, (700, 1022): FIELD},
}
# How long a look at the held program waits for the X server to draw what
# the program sent before it was stopped.
HELD_LOOK_SECONDS = 2
# Runs in which to see the first paint before Wine's own picture of the
# window covers it.
FIRST_PAINT_ATTEMPTS = 5
# Inside the main window's count box, left of the digits: the box's fill.
BOX_FILL_POINT = (5, 5)

# The ticks' rounds at whose start the screenshots are taken: each shows
# what the round before it drew, the first and the second tick's.
SHOT_ROUNDS = (2, 3)
GRID_STEP = 3
FAILURE_DIR = os.path.join(wg.BUILD, 'e2e-failures')


def colour_hex(rgb):
    return '%02X%02X%02X' % rgb


class Picture:
    """The splash picture as the program carries it: a 24-bit bottom-up
    BMP file."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            data = f.read()
        offset = struct.unpack_from('<I', data, 10)[0]
        self.width, self.height = struct.unpack_from('<ii', data, 18)
        bits, compression = struct.unpack_from('<HI', data, 28)
        if bits != 24 or compression != 0 or self.height <= 0:
            raise ValueError('%s: not a bottom-up 24-bit BMP' % path)
        self._data, self._offset = data, offset
        self._stride = (self.width * 3 + 3) & ~3

    def pixel(self, x, y):
        i = self._offset + (self.height - 1 - y) * self._stride + x * 3
        b, g, r = self._data[i:i + 3]
        return (r, g, b)

    def uniform_colour(self, x0, y0, x1, y1):
        """The colour of the source area x0..x1, y0..y1 (inclusive, clipped),
        or None when it has more than one."""
        colours = {self.pixel(x, y)
                   for y in range(max(0, y0), min(self.height - 1, y1) + 1)
                   for x in range(max(0, x0), min(self.width - 1, x1) + 1)}
        return colours.pop() if len(colours) == 1 else None


def inside(rect, x, y):
    l, t, r, b = rect
    return l <= x < r and t <= y < b


def expected_after_tick(paints, picture, x, y):
    """What pixel x, y shows between two ticks: 'box' inside a count box,
    None where a squeezed picture's colour is not settled, else a colour."""
    for _window, (ix, iy, iw, ih), box in reversed(paints):
        if inside(box, x, y):
            return 'box'
        if not inside((ix, iy, ix + iw, iy + ih), x, y):
            continue
        dx, dy = x - ix, y - iy
        if (iw, ih) == (picture.width, picture.height):
            return picture.pixel(dx, dy)
        # The source pixels that screen pixel dx may come from, one more on
        # each side for the platform's rounding.
        sx0, sx1 = dx * picture.width // iw - 1, ((dx + 1) * picture.width - 1) // iw + 1
        sy0, sy1 = dy * picture.height // ih - 1, ((dy + 1) * picture.height - 1) // ih + 1
        return picture.uniform_colour(sx0, sy0, sx1, sy1)
    return FIELD


def grab(lane):
    """A screenshot as (Screen, the PPM bytes)."""
    ppm = subprocess.run(['import', '-window', 'root', '-display', lane.display, '-depth', '8',
                          'ppm:-'],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
                         check=True).stdout
    return wg.Screen(ppm), ppm


@wg.lanes('mon1', 'mon3')
class Screen:
    """What differs between the lanes is in TICK_PAINTS, NAMED_PIXELS and
    FIRST_PAINT."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.picture = Picture(PICTURE_FILE)

    def keep_shot(self, name, ppm):
        """Saves a screenshot for the failure report; returns its path."""
        os.makedirs(FAILURE_DIR, exist_ok=True)
        path = os.path.join(FAILURE_DIR, '%s-%s.ppm' % (type(self).__name__, name))
        with open(path, 'wb') as f:
            f.write(ppm)
        return path

    def assert_pixels(self, shot, expected, title):
        """expected: [(what, (x, y), colour)]. One failure lists every
        mismatch, expected against actual."""
        wrong = [(what, xy, colour, shot[0].pixel(*xy)) for what, xy, colour in expected
                 if shot[0].pixel(*xy) != colour]
        if wrong:
            path = self.keep_shot(title.split()[0], shot[1])
            self.fail('%s: %d of %d pixels wrong (screenshot %s)\n%s' % (
                title, len(wrong), len(expected), path, '\n'.join(
                    '  %-12s %s: expected %s, actual %s' % (xy, what, colour, actual)
                    for what, xy, colour, actual in wrong[:30])))

    def test_after_ticks(self):
        """The field, the picture and the box after the ticks."""
        paints = TICK_PAINTS[self.LANE]
        # Two shots in different seconds, so with different counts, each
        # taken while the program is held.
        run, shots = self.held_looks(SHOT_ROUNDS[-1] + 1, len(paints), SHOT_ROUNDS,
                                     lambda: grab(self.lane))
        self.assertEqual(sorted(shots), list(SHOT_ROUNDS), 'rounds looked at\n' + run.transcript())
        first, second = (shots[r] for r in SHOT_ROUNDS)

        named = []
        for what, xy, colour in NAMED_PIXELS[self.LANE]:
            if colour == MARK:
                colour = expected_after_tick(paints, self.picture, *xy)
                self.assertNotIn(colour, (None, 'box', PICTURE_BACKGROUND, FIELD),
                                 'no settled mark pixel at %s' % (xy,))
            named.append((what, xy, colour))
        self.assert_pixels(first, named, 'named pixels after the first tick')

        width, height = paints[-1][0][2], paints[-1][0][3]
        grid = [(x, y) for y in range(0, height, GRID_STEP) for x in range(0, width, GRID_STEP)]
        grid += [(x, y) for x in range(width) for y in (0, height - 1)]
        grid += [(x, y) for y in range(height) for x in (0, width - 1)]
        model = []
        for xy in grid:
            colour = expected_after_tick(paints, self.picture, *xy)
            if colour is not None and colour != 'box':
                model.append(('tick model', xy, colour))
        self.assertGreater(len(model), len(grid) * 0.8, 'the model settles too few pixels')
        self.assert_pixels(first, model, 'screen after the first tick')

        box = paints[-1][2]
        self.check_box(first, box, 'first tick')
        self.check_box(second, box, 'second tick')
        l, t, r, b = box
        inner = [(x, y) for y in range(t + 1, b - 1) for x in range(l + 1, r - 1)]
        self.assertNotEqual([first[0].pixel(*p) for p in inner],
                            [second[0].pixel(*p) for p in inner],
                            'the count box did not change from one second to the next')

    def check_box(self, shot, box, when):
        """Black outline, white fill, black digits centred in it."""
        l, t, r, b = box
        outline = ([(x, y) for x in range(l, r) for y in (t, b - 1)] +
                   [(x, y) for y in range(t, b) for x in (l, r - 1)])
        self.assert_pixels(shot, [('box outline', xy, BLACK) for xy in outline],
                           'count box outline, %s' % when)
        inner = [(x, y) for y in range(t + 1, b - 1) for x in range(l + 1, r - 1)]
        ink = [(x, y) for x, y in inner if shot[0].pixel(x, y) != WHITE]
        black = [p for p in ink if shot[0].pixel(*p) == BLACK]
        self.assertGreaterEqual(len(black), 10, 'no black digits in the box, %s' % when)
        # Whatever is not digit is white: the fill, and the digits' own
        # opaque background.
        self.assertLess(len(ink), len(inner) / 2, 'the box is not white inside, %s' % when)
        self.assert_pixels(shot, [('box fill', xy, WHITE) for xy in
                                  [(l + 1, t + 1), (l + 2, b - 2), (r - 2, t + 1), (r - 2, b - 2),
                                   BOX_FILL_POINT]], 'count box fill, %s' % when)
        left, right = min(x for x, _ in ink) - (l + 1), (r - 2) - max(x for x, _ in ink)
        top, bottom = min(y for _, y in ink) - (t + 1), (b - 2) - max(y for _, y in ink)
        # A glyph's own side bearings leave a pixel or two.
        self.assertLessEqual(abs(left - right), 3,
                             'digits not centred across the box, %s: margins %d and %d'
                             % (when, left, right))
        self.assertLessEqual(abs(top - bottom), 3,
                             'digits not centred up and down, %s: margins %d and %d'
                             % (when, top, bottom))

    def test_first_paint(self):
        """Over another program's window (so that black is the outline, not
        an empty screen): the first paint shows the outline and the field
        just inside it, on one monitor also the box filled with the field
        colour; after the ticks the box is white and the outline has not
        come back."""
        main_rect = TICK_PAINTS[self.LANE][-1][0]
        under = witness.Watcher(self.lane, main_rect, 30)
        self.addCleanup(under.kill)
        edges = FIRST_PAINT[self.LANE]
        points = list(edges) + [BOX_FILL_POINT]
        looks = []

        def colours():
            return {p: self.lane.grab(p[0], p[1], 1, 1).pixel(0, 0) for p in points}

        def look(hit):
            # The first return is the main window's first paint (start-up
            # posts it first); the expiry comes after the last tick's round.
            if hit.name == 'expiry':
                looks.append((hit.name, colours()))
            elif not looks:
                # Wine keeps what the thread drew in its connection to the X
                # server until something needs an answer there; a read of
                # the screen from inside the program does, while the held
                # thread, the only one that would erase the windows, stands
                # still. A loaded X server may still draw it a moment later:
                # the look is made again until it shows, for a bounded time.
                self.lane.probe('flush-screen')
                deadline = time.monotonic() + HELD_LOOK_SECONDS
                while True:
                    got = colours()
                    if all(got[p] == c for p, c in edges.items()) or \
                            time.monotonic() > deadline:
                        break
                    time.sleep(0.01)
                looks.append((hit.name, got))

        # Held at its return, the first paint still may not show: when Wine
        # has mapped the window before the paint, what the paint drew can
        # be covered by the window's own erased picture (the same gray
        # without outline) before any look. That order is Wine's, not the
        # program's: such a run is run again, a bounded number of times,
        # and every check below is made on the run that showed the paint.
        holds = wg.code_points()
        tables = []
        for attempt in range(FIRST_PAINT_ATTEMPTS):
            looks.clear()
            run = self.lane.start_held(['-t', '3'], {'painted': holds['painted'],
                                                     'expiry': holds['expiry']}, look)
            self.addCleanup(run.kill)
            self.assertEqual(run.wait_exit(30), 0)
            table = '\n'.join('  %s: %s' % (name, ' '.join('%s=%s' % (p, colour_hex(c))
                                                            for p, c in colours.items()))
                              for name, colours in looks)
            self.assertEqual([name for name, _ in looks], ['painted', 'expiry'],
                             'held looks:\n' + table)
            if all(looks[0][1][p] == c for p, c in edges.items()):
                break
            tables.append(table)
        if tables:
            print('the first paint showed in run %d of %d' % (len(tables) + 1,
                                                               FIRST_PAINT_ATTEMPTS))
        table = '\n  --\n'.join(tables + [table])
        at_first, at_end = looks[0][1], looks[1][1]
        wrong = {p: colour_hex(at_first[p]) for p in edges if at_first[p] != edges[p]}
        self.assertEqual(wrong, {}, 'the first paint\'s outline and field, held once it '
                         'returned, in %d runs: want %s\n%s'
                         % (FIRST_PAINT_ATTEMPTS, {p: colour_hex(c) for p, c in edges.items()},
                            table))
        self.assertEqual(at_end[BOX_FILL_POINT], WHITE, 'box fill after the ticks:\n' + table)
        for p in edges:
            self.assertEqual(at_end[p], FIELD, 'the field was filled again: %s after the '
                             'ticks:\n%s' % (p, table))
        if self.LANE == 'mon1':
            # On one monitor nothing else is painted over the box before the
            # first expose erases it: the box point is the field colour (the
            # field fill's, then the box's own fill).
            self.assertEqual(at_first[BOX_FILL_POINT], FIELD,
                             'the first paint\'s box is not filled with the field colour:\n'
                             + table)


if __name__ == '__main__':
    unittest.main()
