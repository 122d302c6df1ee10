"""The countdown and the end of cleaning mode, as a user meets them: the box
at the top-left corner counts the seconds down once a second to 001 (never
000), every covering window is repainted at every tick, the windows close and
the program ends with exit code 0 when the period is over, and every expiry
saves the setting.

How the count is read. probe's render-count draws a count the way the painter
does (same DrawTextA format, the default font and colours) into a box of the
given size; a screenshot's box shows count N when its inside (the box's outline
left out) is pixel for pixel the rendering of "%03d" % N. A box filled with
the field colour, as the first paint of each window leaves it, reads the same:
its field-gray pixels count as white.

What "on every monitor" means on the three-monitor lane. Xvfb puts all three
heads at 0,0, so the boxes lie on top of each other and the main window's,
the largest, is painted last at every tick: a screenshot shows only its count.
So the count on every monitor is checked in three ways: the screen shows
the main window's count at every tick (and, in a frame caught between two
windows' paints, a secondary window's); Wine's message trace (WINEDEBUG +message, on the program's stderr)
shows which window handled each repaint message, in which order and when, so
every window must get exactly one repaint per tick, the secondary ones first;
and a repaint that the test posts to a secondary window alone shows, in that
window's own smaller box, the same count as the main window's box.
"""

import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import wg
from wg import EXIT_SLACK

FIELD = (236, 236, 236)
WHITE = (255, 255, 255)

# The count box of each lane's windows, in the order of the message trace's
# repaint round at a tick: the secondary windows first, the main one last.
# The boxes follow the painter's layout: 3 * (W / 80) by H / 48.
BOXES = {
    'mon1': [('TalAppWnd', (72, 22))],
    'mon3': [('Monitor 2', (30, 12)), ('Monitor 3', (24, 10)), ('TalAppWnd', (48, 21))],
}

# Loose bounds on purpose: screenshots are taken about every FRAME_GAP s, so
# a change seen on the screen is placed only to within two frames; frames
# further apart than MAX_FRAME_GAP could not time a step at all.
STEP_MIN, STEP_MAX = 0.7, 1.3
FRAME_GAP = 0.15
MAX_FRAME_GAP = 0.5
# The messages of the message trace that the checks follow.
SPY_NAMES = {'0400': 'repaint', '0010': 'WM_CLOSE'}


def fail_text(what, expected, actual):
    return '%s\n  expected: %r\n  actual:   %r' % (what, expected, actual)


# ---- reading the count off the screen ------------------------------------

def render(lane, text, size):
    """probe's rendering of text in a box of size: rows of (r, g, b)."""
    got = lane.probe('render-count', text, str(size[0]), str(size[1]))[0]
    return [[tuple(bytes.fromhex(row[i:i + 6])) for i in range(0, len(row), 6)]
            for row in got['rows']]


# (lane kind, text, size) -> rendering: every test of a class reads the same
# counts, and each rendering costs a Wine process.
_rendered = {}


def renderings(lane, counts, size):
    """count -> rendering; the ones not made yet are made side by side."""
    keys = [(lane.kind, '%03d' % n, tuple(size)) for n in counts]
    missing = [k for k in dict.fromkeys(keys) if k not in _rendered]
    with ThreadPoolExecutor(8) as pool:
        for key, image in zip(missing, pool.map(lambda k: render(lane, k[1], k[2]), missing)):
            _rendered[key] = image
    return {n: _rendered[k] for n, k in zip(counts, keys)}


def shows(screen, image):
    w, h = len(image[0]), len(image)
    for y in range(1, h - 1):
        row = image[y]
        for x in range(1, w - 1):
            got = screen.pixel(x, y)
            if got != row[x] and not (got == FIELD and row[x] == WHITE):
                return False
    return True


def read_box(screen, images):
    """The count whose rendering the box shows, or None."""
    found = [n for n, image in images.items() if shows(screen, image)]
    return found[0] if len(found) == 1 else None


def read_frame(screen, boxes):
    """(count, title) of the box on top at the screen's corner, or (None,
    None). boxes: (title, count -> rendering), the likeliest on top first."""
    for title, images in boxes:
        count = read_box(screen, images)
        if count is not None:
            return count, title
    return None, None


# ---- one watched run -----------------------------------------------------

class Watch:
    """A run watched from the line "timeout in msec" (t0) to its exit: the
    count read from the screen every FRAME_GAP s, the exit time and code, and
    the repaints and closes from the message trace. act, when given, is
    (count, latest, function): the function is called once, as soon as the
    screen shows that count or latest s after t0, whichever comes first (a
    loaded host may paint late), and acted_at is when it returned.

    The user-interface thread is held (break_reader) at the start of every
    tick's round of repaints, and the timer thread at the expiry: the screen
    then shows what the round before drew, and the count is read there at
    leisure (held)."""

    def __init__(self, test, args, period, act=None):
        self.period = period
        lane = test.lane
        # Every count that could show up, from -2 to one above the start, so
        # that a wrong count is read as what it is. The main window's box is
        # the one to read; a frame taken in the few ms between a secondary
        # window's paint and the main window's at a tick shows a secondary box
        # on top, the one painted last above the other.
        counts = list(range(-2, period + 2))
        boxes = [(title, renderings(lane, counts, size))
                 for title, size in reversed(BOXES[test.LANE])]
        size = BOXES[test.LANE][-1][1]
        self.lane = lane
        # (('round', r) or ('expiry',), the count read there, the moment of
        # the stop on wg.trace_clock)
        self.held = []
        paints = []
        windows = len(BOXES[test.LANE])

        def on_hold(hit):
            if hit.name == 'paint':
                paints.append(hit)
                done, at = divmod(len(paints) - 1, windows)
                if at or not done:
                    return
                what = ('round', done)
            else:
                what = ('expiry',)
            self.held.append((what, read_frame(lane.grab_corner(*size), boxes)[0], hit.seconds))

        points = wg.code_points()
        self.run = lane.start_held(args, {'paint': points['paint'], 'expiry': points['expiry']},
                                   on_hold, env=wg.SPY_ENV)
        test.addCleanup(self.run.kill)
        self.t0 = wg.started(self.run, period * 1000)
        self.exit = {}
        self.acted_at = None
        waiter = threading.Thread(target=self._wait_exit, daemon=True)
        waiter.start()
        self.frames = []  # (seconds after t0, count or None)
        self.spans = []  # each frame's grab, from its start to its end on wg.trace_clock
        self.secondary = []  # (seconds after t0, count, title) of secondary boxes seen
        deadline = self.t0 + period + 10
        after_exit = 2  # frames taken once the program has ended
        while after_exit and time.monotonic() < deadline:
            if not waiter.is_alive():
                after_exit -= 1
            before, span_from = time.monotonic(), wg.trace_clock()
            screen = lane.grab_corner(*size)
            after, span_to = time.monotonic(), wg.trace_clock()
            t = (before + after) / 2 - self.t0
            count, title = read_frame(screen, boxes)
            self.frames.append((t, count))
            self.spans.append((span_from, span_to))
            if title and title != 'TalAppWnd':
                self.secondary.append((round(t, 2), count, title))
            if act and self.acted_at is None and (count == act[0] or t >= act[1]):
                act[2]()
                self.acted_at = time.monotonic() - self.t0
            time.sleep(max(0, FRAME_GAP - (time.monotonic() - before)))
        waiter.join(15)

    def _wait_exit(self):
        try:
            code = self.run.wait_exit(self.period + 15)
        except AssertionError as e:
            # The transcript holds the whole message trace: its start will do.
            self.exit['error'] = str(e)[:3000]
            return
        self.exit['code'], self.exit['at'] = code, time.monotonic() - self.t0

    def segments(self):
        """[value, first seen, last seen, time of the frame before] for each
        stretch of frames that read the same count."""
        out, prev_t = [], 0.0
        for t, v in self.frames:
            if v is not None:
                if out and out[-1][0] == v:
                    out[-1][2] = t
                else:
                    out.append([v, t, t, prev_t])
            prev_t = t
        return out

    def gone(self):
        """(last frame with the last count, the frame after it): when the
        count left the screen; None when no frame came after it."""
        segs = self.segments()
        later = [t for t, v in self.frames if segs and t > segs[-1][2]]
        return (segs[-1][2], later[0]) if later else None

    def report(self):
        lines = ['frames (s after the start line: count read):',
                 '  ' + ' '.join('%.2f:%s' % (t, '-' if v is None else '%03d' % v)
                                 for t, v in self.frames)]
        lines.append('changes: ' + ', '.join('%03d at %.2f s' % (v, (first + before) / 2)
                                             for v, first, last, before in self.segments()))
        lines.append('seen in secondary boxes: %s' % self.secondary)
        lines.append('read while held: %s' % ', '.join(
            '%s %s' % (' '.join(map(str, what)), '-' if v is None else '%03d' % v)
            for what, v, _at in self.held))
        if self.acted_at is not None:
            lines.append('acted at %.2f s' % self.acted_at)
        lines.append('exit: %s' % self.exit)
        return '\n'.join(lines)

    def spy_events(self):
        """(seconds, message name, window title) of every repaint and close
        that the message loop dispatched to our windows."""
        return [(at, SPY_NAMES[msg], title) for at, kind, title, msg in wg.spy_messages(self.run)
                if kind == 'enter' and msg in SPY_NAMES]

    def rounds_on_screen(self):
        """[start, seen] on wg.trace_clock of each tick's round of repaints:
        from the dispatch of its first repaint (the message trace) to the
        first look that showed its count, a frame or the held look at the
        start of the next round (None when none did). Measured in this run,
        at the moment: how long a round takes to reach the screen is
        whatever this host made it this time."""
        rounds = wg.repaint_rounds(self.run, len(BOXES[self.lane.kind]))[1:]
        # The held look after round k: at the start of round k + 1, or at
        # the expiry after the last one.
        after = {}
        for what, v, at in self.held:
            k = what[1] - 1 if what[0] == 'round' else len(rounds)
            after[k] = (v, at)
        out = []
        for k, (start, _end) in enumerate(rounds, 1):
            count = self.period - k
            seen = [span[1] for (t, v), span in zip(self.frames, self.spans)
                    if v == count and span[0] >= start]
            if k in after and after[k][0] == count:
                seen.append(after[k][1])
            out.append([start, min(seen) if seen else None])
        return out

    def blank_frames(self):
        """(seconds after t0, grab start on the trace clock) of the frames
        that showed no count while the count ran, up to the last frame of
        001, that no round on its way to the screen excuses, and the rounds
        that judged them. The box may show no count before the first tick's
        round has been seen (Wine's first expose of a window erases the
        start-up paint whenever it comes), and while a round is on its way:
        from its first repaint's dispatch to the first look that showed its
        count. A count that went once it was seen, before the next round
        began, is what no load explains."""
        rounds = self.rounds_on_screen()
        segs = self.segments()
        last = segs[-1][2] if segs else 0
        first_seen = rounds[0][1] if rounds and rounds[0][1] is not None else float('inf')

        # A round never seen excuses nothing past the next one's start (the
        # held looks fail on it).
        ends = [seen if seen is not None else after for (start, seen), after
                in zip(rounds, [r[0] for r in rounds[1:]] + [float('inf')])]

        def excused(span):
            return span[0] < first_seen or any(start <= span[1] and span[0] <= end
                                               for (start, _seen), end in zip(rounds, ends))

        blank = [(round(t, 3), round(span[0], 3)) for (t, v), span in zip(self.frames, self.spans)
                 if v is None and t < last and not excused(span)]
        lags = [seen - start for start, seen in rounds if seen is not None]
        print('a round reached the screen %s s after its first repaint began'
              % (' '.join('%.3f' % a for a in lags) or 'never'))
        return blank, rounds

    def describe_rounds(self, rounds):
        return 'rounds on the trace clock, from the first repaint to the count seen: %s' % (
            ' '.join('%.3f-%s' % (start, '?' if seen is None else '%.3f' % seen)
                     for start, seen in rounds))


@wg.lanes('mon1', 'mon3')
class Countdown:
    """The count on the screen, the repaints behind it and the end of the run,
    for T = 1, 3 and the default 20, and a count that runs out before the
    period does."""

    def check_exit(self, watch, end_at):
        """Exit code 0, end_at s after the start line, give or take Wine."""
        self.assertNotIn('error', watch.exit, watch.exit.get('error'))
        self.assertEqual(watch.exit['code'], 0, fail_text('exit code', 0, watch.exit['code']))
        at = watch.exit['at']
        print('exit %.2f s after the start line, %.2f s after it was due' % (at, at - end_at))
        self.assertTrue(end_at - 0.1 <= at <= end_at + EXIT_SLACK,
                        fail_text('exit time after the start line (s)',
                                  '%.1f to %.1f' % (end_at - 0.1, end_at + EXIT_SLACK),
                                  round(at, 2)))

    def check_counts(self, watch):
        """The counts T-1 to 1 shown in that order, each once (T itself may
        come first); nothing below 001; the box readable while it runs."""
        period, frames, report = watch.period, watch.frames, watch.report()
        self.assertFalse([v for t, v in frames if v is not None and v <= 0],
                         '000 or less was shown\n' + report)
        segs = watch.segments()
        values = [s[0] for s in segs]
        # The start-up paint comes before Wine has mapped the window, whose
        # first expose erases it whenever it comes: T itself may not be on
        # the screen, or be seen and then erased before the first tick.
        expected = list(range(period - 1, 0, -1))
        if values[:1] == [period]:
            expected = [period] + expected
        self.assertEqual(values, expected, fail_text('counts in the order shown', expected,
                                                     values) + '\n' + report)
        self.check_held(watch)
        if segs:
            # A frame without a count is a fault unless it was taken before
            # the first tick's repaint was on the screen or while a tick's
            # repaint was on its way there, however few such frames there are.
            blank, rounds = watch.blank_frames()
            self.assertEqual(blank, [], 'frames that showed no count while it ran, away from '
                             'every repaint (s after the start line, grab start):\n%s\n%s'
                             % (watch.describe_rounds(rounds), report))
            self.assertIsNotNone(watch.gone(), 'the screen was not seen after 001\n' + report)
        return segs

    def check_held(self, watch):
        """What the screen showed while the program was held: at the start
        of each tick's round the count of the round before, at the expiry
        that of the last round; only the start-up paint's count may be gone
        (Wine's first expose erases it whenever it comes)."""
        period, report = watch.period, watch.report()
        rounds = [what[1] for what, v, at in watch.held if what[0] == 'round']
        self.assertEqual(rounds, list(range(1, len(rounds) + 1)),
                         'held at the start of every round\n' + report)
        self.assertEqual([what for what, v, at in watch.held][-1:], [('expiry',)],
                         'held at the expiry\n' + report)
        expected = [period - i for i in range(len(watch.held))]
        expected[-1] = period - len(rounds)
        actual = [v for what, v, at in watch.held]
        if actual[:1] == [None] or (not rounds and actual == [None]):
            expected[0] = None
        self.assertEqual(actual, expected, fail_text('counts read while held (start of each '
                                                     'round, the expiry)', expected, actual)
                         + '\n' + report)

    def check_steps(self, watch):
        """The start line, each new count and the end of 001 about 1 s
        apart. A change lies between the frame before it and the first frame
        after it, so each step is known to within that much: it must be able
        to lie within the bounds, and the frames must be close enough for
        that to mean something."""
        segs = watch.segments()
        changes = ([(0.0, 0.0)] + [(before, first) for v, first, last, before in segs
                                    if v != watch.period] +
                   [watch.gone()])
        steps = [(b_lo - a_hi, b_hi - a_lo) for (a_lo, a_hi), (b_lo, b_hi)
                 in zip(changes, changes[1:])]
        print('steps (s): %s' % [round((lo + hi) / 2, 2) for lo, hi in steps])
        # The last step ends when the windows are gone from the screen,
        # which a loaded host takes its time over; how soon the expiry came
        # is timed from the program's own close (check_repaints), so here it
        # must only not come early. Each change reaches the screen up to the
        # time its round took to get there in this run, which a step on the
        # screen may gain or lose.
        lags = [seen - start for start, seen in watch.rounds_on_screen() if seen is not None]
        late = max(lags, default=0.0)
        low, high = STEP_MIN - late, STEP_MAX + late
        bad = [(round(lo, 2), round(hi, 2)) for i, (lo, hi) in enumerate(steps)
               if hi < low or (lo > high and i < len(steps) - 1)]
        self.assertFalse(bad, fail_text('every step between %.2f and %.2f s' % (low, high),
                                        'none outside', bad) + '\n' + watch.report())
        gaps = [b[0] - a[0] for a, b in zip(watch.frames, watch.frames[1:])]
        self.assertLess(max(gaps), MAX_FRAME_GAP, 'screenshots too far apart to time the '
                        'steps: %.2f s\n%s' % (max(gaps), watch.report()))

    def check_repaints(self, watch, close_at, steady=True):
        """Start-up repaints every window once, main first; each tick T-1 to 1
        repaints every window once, the secondary ones first; a tick to 0 or
        below repaints nothing; then the expiry closes them in the tick's
        order, close_at s after the start-up repaints."""
        period = watch.period
        titles = [title for title, size in BOXES[self.LANE]]
        startup = [titles[-1]] + titles[:-1]
        expected = ([('repaint', t) for t in startup] +
                    [('repaint', t) for _ in range(period - 1) for t in titles] +
                    [('WM_CLOSE', t) for t in titles])
        events = watch.spy_events()
        actual = [(name, title) for at, name, title in events]
        self.assertEqual(actual, expected, fail_text('repaints and closes, in order',
                                                     expected, actual))
        n = len(titles)
        rounds = [events[i][0] for i in range(0, len(events), n)]
        print('repaint rounds and the close, s after the start-up round: %s'
              % [round(r - rounds[0], 3) for r in rounds])
        if steady:
            ticks = [round(b - a, 3) for a, b in zip(rounds, rounds[1:-1])]
            bad = [s for s in ticks if not STEP_MIN <= s <= STEP_MAX]
            self.assertFalse(bad, fail_text('tick rounds apart (s)', 'between %.1f and %.1f'
                                            % (STEP_MIN, STEP_MAX), ticks))
        closed = rounds[-1] - rounds[0]
        self.assertTrue(close_at - 0.3 <= closed <= close_at + 0.5,
                        fail_text('close after the start-up repaint (s)', close_at, closed))

    def check_run(self, args, period):
        watch = Watch(self, args, period)
        print('\n%s T=%d %s\n%s' % (self.LANE, period, args, watch.report()))
        self.check_exit(watch, period)
        if self.check_counts(watch):
            self.check_steps(watch)
        self.check_repaints(watch, period)

    def test_default_period(self):
        """Default period counts down to 001 and ends after 20 s."""
        self.check_run([], 20)

    def test_short_periods(self):
        """Short periods count down and end on time."""
        for period in (1, 3):
            with self.subTest(period=period):
                self.lane.clear()
                self.check_run(['-t', str(period)], period)

    def test_count_runs_out_first(self):
        """A command restarts the period in full but not the count (204 does
        nothing else), so the count reaches 0 two seconds before the expiry:
        001 must stay up until the windows close."""
        # 002 is due from 1 s to 2 s after the start line.
        watch = Watch(self, ['-t', '3'], 3,
                      act=(2, 1.6, lambda: self.lane.post('main', 'WM_COMMAND', 204)))
        print('\n%s T=3, command 204 at 002\n%s' % (self.LANE, watch.report()))
        self.assertIsNotNone(watch.acted_at, 'the command was never sent\n' + watch.report())
        self.check_exit(watch, watch.acted_at + 3)
        segs = self.check_counts(watch)
        shown = sum(watch.gone()) / 2 - (segs[-1][1] + segs[-1][3]) / 2
        print('001 shown for %.2f s' % shown)
        # About 2 s. A tick that a loaded host delays shortens it (the guard
        # then drops the tick after it); a slow screenshot can make the
        # command come only after 001 is up, which lengthens it. What must
        # hold is that 001 stays up to the close, a full period after the
        # command (check_exit), and is not replaced.
        self.assertTrue(shown >= 0.5, fail_text('001 shown for (s)', 'at least 0.5', round(shown, 2)))
        self.check_repaints(watch, watch.acted_at + 3, steady=False)


@wg.lanes('mon3')
class SecondaryBoxes:
    """Each secondary window's own box, which the main one's covers at every
    tick, read after a repaint posted to that window alone."""

    def test_same_count(self):
        """A repaint posted to one secondary window alone draws that window's
        own box over the main one's, so its count can be read there."""
        boxes = dict(BOXES[self.LANE])
        images = {title: renderings(self.lane, list(range(0, 12)), size)
                  for title, size in boxes.items()}

        def read(title, timeout):
            deadline = time.monotonic() + timeout
            while True:
                got = read_box(self.lane.grab_corner(*boxes[title]), images[title])
                if got is not None or time.monotonic() > deadline:
                    return got

        run = self.start(['-t', '10'])
        wg.started(run, 10000)
        for attempt in range(3):
            # Right after the main box has changed, nearly a second is left
            # before the next tick paints over the secondary boxes; a try
            # that a tick breaks into is made again.
            before = read('TalAppWnd', 2)
            deadline = time.monotonic() + 2
            now = before
            # A frame between the secondary windows' paints and the main
            # window's at the tick reads as no main count: not a change yet.
            while now in (before, None) and time.monotonic() < deadline:
                now = read('TalAppWnd', 0)
            counts = {'TalAppWnd': now}
            # The smaller box first: the larger one would cover it.
            for title, target in (('Monitor 3', 'child:3'), ('Monitor 2', 'child:2')):
                self.lane.post(target, 'WM_USER')
                counts[title] = read(title, 0.3)
            print('\ntry %d, counts read from each box: %s' % (attempt, counts))
            if None not in counts.values() and len(set(counts.values())) == 1:
                break
        expected = {title: counts['TalAppWnd'] for title in boxes}
        self.assertEqual(counts, expected, fail_text('the count in every box', expected, counts))
        self.assertIn(counts['TalAppWnd'], range(1, 10))
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)


@wg.lanes('mon3')
class RepeatedExpiry:
    """Many expiries in a row on three monitors, each of which must save the
    setting: the secondary windows close first, and the main window's close,
    which saves, must still run every time."""

    RUNS = 20

    def test_expiries(self):
        """Every expiry saves the setting."""
        for i in range(self.RUNS):
            # Nothing stored before the run, the key itself gone every other
            # time: only this run's save can leave the default 20 there.
            self.lane.clear()
            if i % 2:
                self.lane.reg_delete_key()
            else:
                self.lane.reg_delete_value()
            before = self.lane.reg_get()
            run = self.lane.start(['-t', '1'])
            try:
                t0 = wg.started(run, 1000)
                code = run.wait_exit(10)
                ended_after = time.monotonic() - t0
            finally:
                run.kill()
            stored = self.lane.reg_get()
            print('run %2d: before %r, exit %s after %.2f s, then %r'
                  % (i, before, code, ended_after, stored))
            self.assertIsNone(before, 'run %d: the value was still there before the run' % i)
            expected = (0, wg.dword(20))
            self.assertEqual((code, stored), expected,
                             fail_text('run %d: exit code and stored value' % i,
                                       expected, (code, stored)))
            self.assertTrue(0.9 <= ended_after <= 1.0 + EXIT_SLACK,
                            fail_text('run %d: exit after the start line (s)' % i,
                                      '0.9 to %.1f' % (1 + EXIT_SLACK), round(ended_after, 2)))


if __name__ == '__main__':
    unittest.main()
