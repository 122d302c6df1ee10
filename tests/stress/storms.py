"""The two storms of the stress suite, on the real wipeguard.exe in a mon3
lane (three monitors) of the end-to-end rig (tests/e2e/wg.py):

    python3 storms.py commands [--count N] [--seed S]
    python3 storms.py input [--events N] [--seed S] [--steal-ms MS]
    python3 storms.py pipe [--stall S]
    python3 storms.py no-timer [--runs N]

commands: another program (command_storm.exe) throws N WM_COMMANDs at the
main window from two threads, one sending and one posting, while the count
runs, and this script opens and closes the Timer Setup and About dialogs a
few times in the middle of it. Afterwards the window must still answer, the
count must move again once a second, the run must end by itself one full
period after the last command it handled (command 201 in the storm makes
that period 20 s) with exit code 0, and the setting must be stored: 201
makes it 20 and nothing in the storm changes it otherwise.

input: N random X events through xdotool (moves, clicks of buttons 1 to 3,
double clicks, the wheel, drags, keys and chords such as Alt+F4, Alt+Tab,
Ctrl+Escape and the Windows key) all over the three monitors, with
witness.exe's window under the covering windows counting what gets through:
nothing may, the windows must stay as they were, and the run must end at
its time with exit code 0. With --steal-ms the witness also takes the
foreground and turns topmost every MS ms all through the storm; once it
stops, wipeguard must be in front again.

pipe: the trace pipe stalled. trace_reader's output is left unread, as a
paused terminal leaves it, while the program it reads goes on: first
debuggee.exe floods it (1 MB in long lines, 6 MB in lines of 60,000
characters, 1 MB in short lines: past the queue's bytes and its lines) while
its own 50 ms timer thread notes how late it wakes; every line must arrive
in order or be counted in a "dropped" line, and no wake may be late by
anything like the stall. Then wipeguard.exe -t 5 on three monitors, its trace
unread for 5 s more than its period: it must end by itself within that time,
with exit code 0, the setting stored and every line of its trace delivered.

no-timer: N runs of -t 3 (or longer) with the multimedia timer switched off for
wipeguard.exe alone (winmm disabled in the lane prefix's per-program DLL
overrides, removed again afterwards), every other one with command 205 at
0.4 of the period: each run must end by itself by the main window's backstop
one period (by the program's own trace times) after its start or its restart,
with exit code 0 and the setting stored, the count must still move, and
nothing else may be traced.

Each case prints its progress and figures, then the lines "size: ..." and
"lost: ..." that scripts/stress.sh puts in docs/stress.md, and exits 1 when
anything was lost.
"""

import argparse
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))
sys.path.insert(0, HERE)
import wg  # noqa: E402
from dialogs import COMMANDS as DIALOGS, open_dialog, wait_no_dialog  # noqa: E402
from wg import (EXIT_SLACK, LAYOUTS, OVERRIDES, PROGRAM_CLASSES, TIMEOUT_LINE,  # noqa: E402
                TIMER_LATE, by_handle, count_box, dword, sleep_until)
import witness  # noqa: E402
from drive import Losses  # noqa: E402

STORM = os.environ.get('WG_COMMAND_STORM') or os.path.join(
    wg.BUILD, 'tests', 'stress', 'command_storm.exe')

# The main monitor of the three.
SCREEN = LAYOUTS['mon3'][0][1]
# Start-up's lines, with the ones for a setting that is not stored yet.
START_UP = re.compile(r'\] (OS version |main window on device |child window\[\d\] on device '
                      r'|Reg(OpenKeyEx|QueryValueEx) error 2$|get setup failed$'
                      r'|timeout in msec = )')
TIMER_RESTART = re.compile(r'\] start mm timer [12] failed$')
WM_COMMAND = 0x0111
DEFAULT_SECONDS = 20
# A timer that fires a little early, and the time a trace line takes to
# come out: the earliest an expiry may be seen before its period.
EARLY = 0.3


def clock_exit(run):
    """Notes in run.ended_at the moment the program ends, so that an end in
    the middle of a storm is timed as it happens, not when it is looked at."""
    run.ended_at = None

    def watch():
        while run._proc.poll() is None:
            time.sleep(0.02)
        run.ended_at = time.monotonic()
    threading.Thread(target=watch, daemon=True).start()


def start_run(lane, losses, seconds):
    """wipeguard -t seconds, up on the three monitors: (run, moment its
    timers started, windows), or None when it did not come up."""
    run = lane.start(['-t', str(seconds)])
    clock_exit(run)
    try:
        run.wait_line(TIMEOUT_LINE, timeout=20)
        t0 = time.monotonic()
        wins = lane.wait_windows(3, timeout=15)
    except AssertionError as e:
        losses.add('start-up: %s' % str(e).splitlines()[0], run.transcript())
        run.kill()
        return None
    return run, t0, wins


def shows_digits(box):
    """Whether the box has digits in it: black inside its black outline."""
    return any(p == (0, 0, 0) for row in box[1:-1] for p in row[1:-1])


def watch_count(lane, losses, seconds, step=0.15):
    """The moments (time.monotonic) at which the count box came to show
    another count, over seconds, each timed by the first shot that showed
    it. A shot can catch a repaint on its way (the box filled, the digits
    not yet drawn), for as long as the host takes to bring it: a box without
    digits is judged once it has digits again, by what this run shows. Before
    the first change it may be the start-up paint that Wine's first expose
    erased, which is no loss. After a change, a blank that ends in the very
    count it interrupted (the count went and came back), or that stands for
    more than half the run's own time from one change to the next (it stood
    across the tick), is no repaint on its way, whatever the load: a loss."""
    first = count_box(lane)
    count = first if shows_digits(first) else None
    changes = []
    blanks = []  # [since, until, the count before, the count after]
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(step)
        at = time.monotonic()
        now = count_box(lane)
        if not shows_digits(now):
            if changes and (not blanks or blanks[-1][1] is not None):
                blanks.append([at, None, count, None])
        else:
            if blanks and blanks[-1][1] is None:
                blanks[-1][1], blanks[-1][3] = at, now
            if now != count:
                changes.append(at)
                count = now
    steps = [b - a for a, b in zip(changes, changes[1:])]
    longest = statistics.median(steps) / 2 if steps else seconds
    for since, until, before, after in blanks:
        stood = (until or time.monotonic()) - since
        if after == before or stood > longest:
            losses.add('count: the box stood without a count from %.2f s after it last changed, '
                       'for %.2f s, %s' % (since - max(c for c in changes if c <= since), stood,
                                           'then the same count again' if after == before
                                           else 'longer than half a step of this run (%.2f s)'
                                           % longest))
    return changes


def unexpected_lines(run):
    """Trace lines other than start-up's and the timer restarts that a
    command arriving while a dialog is open causes by design."""
    return [l.text for l in run.lines
            if not START_UP.search(l.text) and not TIMER_RESTART.search(l.text)]


def end_of_run(lane, losses, run, earliest, latest, setting):
    """Waits for the run to end by itself between earliest and latest
    (time.monotonic), with exit code 0, leaving the setting stored."""
    try:
        code = run.wait_exit(max(1.0, latest - time.monotonic()) + 10)
    except AssertionError:
        losses.add('hang: the run did not end by itself', run.transcript())
        run.kill()
        return None
    # The watcher notices within its 20 ms poll.
    deadline = time.monotonic() + 1
    while run.ended_at is None and time.monotonic() < deadline:
        time.sleep(0.01)
    ended = run.ended_at or time.monotonic()
    if code != 0:
        losses.add('exit code: %d' % code, run.transcript())
    if ended < earliest:
        losses.add('early end: %.2f s before its period was over' % (earliest - ended),
                   run.transcript())
    if ended > latest:
        losses.add('late end: %.2f s after its period was over' % (ended - latest),
                   run.transcript())
    value = lane.reg_get()
    if value != dword(setting):
        losses.add('setting: Timeout after the run is %r, wanted REG_DWORD %d'
                   % (value, setting))
    if lane.windows() or lane.mutex_exists():
        losses.add('leftovers: windows or the mutex outlived the run')
    run.kill()
    return ended


# ---- command storm --------------------------------------------------------

class Sender:
    """command_storm.exe storm in the lane; its JSON lines read as they come."""

    def __init__(self, lane, count, seed, spread_ms, burst):
        self.lines = []
        self.done_at = None
        self._cond = threading.Condition()
        self._proc = subprocess.Popen(
            ['wine', STORM, 'storm', str(count), str(seed), str(spread_ms), str(burst)],
            env=lane.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self._proc.stdout.readline, b''):
            line = json.loads(raw.decode('latin-1'))
            with self._cond:
                if 'done' in line:
                    self.done_at = time.monotonic()
                self.lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def running(self):
        return self._proc.poll() is None

    def finish(self, timeout):
        """The tally line, or None when the storm did not finish in time
        (the sender is then ended)."""
        try:
            self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait(10)
        self._reader.join(5)
        self._proc.stdout.close()
        return next((l for l in self.lines if 'done' in l), None)


def dialogs_during(lane, losses, sender, rounds, spread):
    """Opens and closes each dialog rounds times, spaced over the spread
    seconds of the storm; returns how many were opened and closed, and how
    long each took to open."""
    done, latencies = 0, []
    started = time.monotonic()
    step = spread / (len(DIALOGS) * rounds + 1)
    for _ in range(rounds):
        for command, title, button in DIALOGS:
            sleep_until(started + (done + 1) * step)
            if not sender.running():
                losses.add('dialog: the storm was over before dialog %d of %d'
                           % (done + 1, len(DIALOGS) * rounds))
                return done, latencies
            asked = time.monotonic()
            try:
                open_dialog(lane, command, title, 20)
            except AssertionError as e:
                losses.add('dialog: %s (command %d) during the storm: %s' % (title, command, e))
                return done, latencies
            latencies.append(time.monotonic() - asked)
            time.sleep(0.3)
            lane.probe('dlg-click', str(button))
            try:
                wait_no_dialog(lane, 10)
            except AssertionError:
                losses.add('dialog: %s did not close on button %d' % (title, button))
                # Whatever holds it, the run cannot end while it is open.
                lane.probe('dlg-click', str(button), check=False)
                return done, latencies
            done += 1
    return done, latencies


def queue_limit(lane, most=20000):
    """Prints how many posts a window's queue takes while nobody reads it:
    where the platform refuses posts, a storm that fills the queue would also
    have the expiry's own WM_CLOSE refused."""
    r = lane.wine(STORM, 'queue-limit', str(most), timeout=60)
    answer = json.loads(r.stdout.decode('latin-1').splitlines()[0])
    if answer.get('refused'):
        print('queue: PostMessage refused post %d (error %d)'
              % (answer['accepted'] + 1, answer['error']), flush=True)
    else:
        print('queue: PostMessage took all %d posts to a window nobody reads, in %d ms '
              '(no limit here; Windows stops at 10,000 by default)'
              % (answer['accepted'], answer['ms']), flush=True)


def case_commands(opts):
    lane = wg.Lane('mon3')
    losses = Losses()
    lane.clear()
    lane.reg_delete_value()
    queue_limit(lane)
    # Commands restart the period but not the count, so the run starts with
    # a count that is still far from 0 when it is watched after the storm.
    first_seconds = 30
    started = start_run(lane, losses, first_seconds)
    if started is None:
        return losses.finish('%d WM_COMMANDs (the run did not start)' % opts.count)
    run, t0, wins = started
    try:
        size = storm_commands(lane, losses, opts, run, t0, wins, first_seconds)
    finally:
        run.kill()
    return losses.finish(size)


def storm_commands(lane, losses, opts, run, t0, wins, first_seconds):
    """The storm on the run that has come up, and what follows it; the
    size for the row."""
    before = by_handle(wins)
    sleep_until(t0 + 1.2)

    storm_started = time.monotonic()
    sender = Sender(lane, opts.count, opts.seed, opts.spread_ms, opts.burst)
    opened, latencies = dialogs_during(lane, losses, sender, opts.dialog_rounds,
                                       opts.spread_ms / 1000.0)
    tally = sender.finish(opts.spread_ms / 1000.0 + 60)
    storm_seconds = time.monotonic() - storm_started
    if tally is None:
        losses.add('sender: the storm did not finish: %r' % sender.lines)
        return '%d WM_COMMANDs (unfinished)' % opts.count
    send, post = tally['send'], tally['post']
    print('commands: %d sent (%d answered, %d timed out, %d failed), %d posted '
          '(%d taken, %d refused, first error %d) in %.1f s; %d of 201, %d of 202; '
          '%d dialogs opened and closed (open took %s s)'
          % (send['count'], send['ok'], send['timed_out'], send['failed'], post['count'],
             post['ok'], post['failed'], post['first_error'], storm_seconds,
             send['defaults'] + post['defaults'], send['saves'] + post['saves'], opened,
             ', '.join('%.2f' % s for s in latencies)), flush=True)
    if send['timed_out'] or send['failed']:
        losses.add('send: %d of %d sends timed out, %d failed'
                   % (send['timed_out'], send['count'], send['failed']))
    if post['failed']:
        losses.add('post: %d of %d posts refused (first error %d): the queue is full, and the '
                   "expiry's own WM_CLOSE could be refused too"
                   % (post['failed'], post['count'], post['first_error']))
    if not tally['answered']:
        losses.add('hang: the main window did not answer the last command within 5 s',
                   run.transcript())
    if not run.running():
        losses.add('crash: the run ended during the storm', run.transcript())
        return '%d WM_COMMANDs' % opts.count
    after = by_handle(lane.windows())
    if after != before:
        losses.add('windows: %r became %r' % (before, after))

    # With the queue drained the count goes on once a second from where it
    # stood; the first change also bounds the last command handled.
    changes = watch_count(lane, losses, 4.5)
    gaps = [b - a for a, b in zip(changes, changes[1:])]
    print('count: changed %d times in the 4.5 s after the storm, gaps %s s'
          % (len(changes), ', '.join('%.2f' % g for g in gaps)), flush=True)
    if len(changes) < 3 or any(not 0.6 <= g <= 1.4 for g in gaps):
        losses.add('count: after the storm the count box changed at %s s, not once a second'
                   % ', '.join('%.2f' % (c - sender.done_at) for c in changes))
    last_handled_by = changes[0] if changes else time.monotonic()

    period = DEFAULT_SECONDS if send['defaults'] + post['defaults'] else first_seconds
    ended = end_of_run(lane, losses, run, sender.done_at + period - EARLY,
                       last_handled_by + period + EXIT_SLACK, DEFAULT_SECONDS)
    if ended is not None:
        print('end: %.2f s after the last answered command (period %d s)'
              % (ended - sender.done_at, period), flush=True)
    restarts = sum(1 for l in run.lines if TIMER_RESTART.search(l.text))
    print('trace: %d "start mm timer N failed" lines (a command inside a dialog)' % restarts)
    other = unexpected_lines(run)
    if other:
        losses.add('trace: %d unexpected lines: %s' % (len(other), other[:5]))
    return ('%d WM_COMMANDs (%d sent, %d posted) on 3 monitors, %d dialogs, seed %d'
            % (opts.count, send['count'], post['count'], opened, opts.seed))


# ---- input storm ----------------------------------------------------------

LETTERS = list('abcdefghijklmnopqrstuvwxyz0123456789')
KEYS = ['alt+F4', 'alt+Tab', 'ctrl+Escape', 'Escape', 'Return', 'super', 'Super_L',
        'alt+space', 'F10', 'shift+F10', 'Menu', 'ctrl+w', 'ctrl+F4', 'Tab', 'space',
        'BackSpace', 'Delete', 'F1', 'alt+Escape', 'ctrl+alt+Delete', 'shift+Tab',
        'alt+shift+Tab', 'super+d', 'super+r', 'ctrl+shift+Escape', 'Up', 'Down', 'Left', 'Right']


def random_event(rng):
    """One event as xdotool words: a move, a click of button 1 to 3, a double
    click, a wheel notch (4/5), a drag, a key or a chord."""
    x, y = rng.randrange(SCREEN[2]), rng.randrange(SCREEN[3])
    kind = rng.randrange(8)
    if kind <= 1:
        return ['mousemove', str(x), str(y)]
    if kind == 2:
        return ['mousemove', str(x), str(y), 'click', '--delay', '1', str(rng.randint(1, 3))]
    if kind == 3:
        # Well inside the double-click time, and quick: xdotool waits the
        # delay after each click.
        return ['click', '--repeat', '2', '--delay', '5', str(rng.choice([1, 1, 3, 2]))]
    if kind == 4:
        return ['click', '--repeat', str(rng.randint(1, 3)), '--delay', '1', str(rng.choice([4, 5]))]
    if kind == 5:
        dx, dy = rng.randint(-200, 200), rng.randint(-200, 200)
        return ['mousedown', str(rng.randint(1, 3)), 'mousemove_relative', '--', str(dx), str(dy),
                'mouseup', '1', 'mouseup', '2', 'mouseup', '3']
    if kind == 6:
        return ['key', '--delay', '2', rng.choice(LETTERS)]
    return ['key', '--delay', '2', rng.choice(KEYS)]


def input_storm(lane, events, seed, batch):
    """Throws the events at the display, batch at a time; the seconds taken."""
    rng = random.Random(seed)
    started = time.monotonic()
    for first in range(0, events, batch):
        words = []
        for _ in range(min(batch, events - first)):
            words += random_event(rng)
        lane.xdotool(*words, timeout=60)
    return time.monotonic() - started


def witness_counts(below):
    """The witness's (mouse, keyboard) counts, or None when its window is
    gone."""
    try:
        return below.counts()
    except AssertionError:
        return None


def case_input(opts):
    lane = wg.Lane('mon3')
    losses = Losses()
    lane.clear()
    lane.reg_delete_value()
    below = witness.Watcher(lane, SCREEN, 170)
    run = None
    try:
        # The witness counts what reaches it, before wipeguard covers it.
        lane.xdotool('mousemove', 500, 400, 'click', '1', 'key', 'a')
        time.sleep(0.3)
        counts0 = below.counts()
        if counts0[0] == 0 or counts0[1] == 0:
            losses.add('witness: it counts no input of its own (%r)' % (counts0,))
        started = start_run(lane, losses, opts.seconds)
        if started is None:
            return losses.finish('%d X events (the run did not start)' % opts.events)
        run, t0, wins = started
        before = by_handle(wins)
        sleep_until(t0 + 1.2)
        seen = witness.look(lane)
        if seen['foreground']['class'] not in PROGRAM_CLASSES:
            losses.add('cover: the foreground window before the storm is %r' % seen['foreground'])

        if opts.steal_ms:
            below.steal_every(opts.steal_ms)
        took = input_storm(lane, opts.events, opts.seed, opts.batch)
        if opts.steal_ms:
            below.steal_every(0)
            print('witness: took the foreground and turned topmost every %d ms during the storm'
                  % opts.steal_ms, flush=True)
        # Let Wine hand on whatever it still holds before counting.
        time.sleep(0.5)
        print('input: %d events in %.1f s (%.0f a second)'
              % (opts.events, took, opts.events / took), flush=True)
        if time.monotonic() - t0 > opts.seconds - 1:
            losses.add('time: the storm took %.1f s, too long for the %d s run; nothing '
                       'after it was checked while covered' % (took, opts.seconds))
        elif not run.running():
            losses.add('crash: the run ended during the storm', run.transcript())
        else:
            after = by_handle(lane.windows())
            if after != before:
                losses.add('windows: %r became %r' % (before, after))
            counts = witness_counts(below)
            if counts is None:
                losses.add('leak: the covered window is gone, closed by the input that '
                           'reached it: %s' % below.lines[1:])
            else:
                got = (counts[0] - counts0[0], counts[1] - counts0[1])
                print('witness: %d mouse and %d keyboard messages during the storm' % got,
                      flush=True)
                if got != (0, 0):
                    losses.add('leak: %d mouse and %d keyboard messages reached the covered '
                               'window' % got)
            # After a theft wipeguard is back in front at once where the
            # system tells of it, within a second where it does not; a
            # loaded host is given more.
            deadline = time.monotonic() + 3
            seen = witness.look(lane)
            while seen['foreground']['class'] not in PROGRAM_CLASSES and time.monotonic() < deadline:
                time.sleep(0.1)
                seen = witness.look(lane)
            if seen['foreground']['class'] not in PROGRAM_CLASSES:
                losses.add('cover: the foreground window after the storm is %r'
                           % seen['foreground'])
        ended = end_of_run(lane, losses, run, t0 + opts.seconds - EARLY,
                           t0 + opts.seconds + EXIT_SLACK, DEFAULT_SECONDS)
        if ended is not None:
            print('end: %.2f s after the timers started (-t %d)' % (ended - t0, opts.seconds),
                  flush=True)
        other = unexpected_lines(run)
        if other:
            losses.add('trace: %d unexpected lines: %s' % (len(other), other[:5]))
        if witness_counts(below) is not None:
            last = below.close()
            if last.get('first'):
                print('witness: first messages counted in all: %s' % last['first'])
    finally:
        if run is not None:
            run.kill()
        below.kill()
    thefts = (', the witness getting in front every %d ms' % opts.steal_ms
              if opts.steal_ms else '')
    return losses.finish('%d X events over 3 monitors%s, seed %d'
                         % (opts.events, thefts, opts.seed))


# ---- a fight for the front ---------------------------------------------------

def case_front(opts):
    """The witness raises itself and takes the foreground every
    opts.fight_ms for the whole run, and sends opts.events window events in
    the middle of it: the run ends on time with its normal trace, nothing
    reaches the witness, and the covers are in front once it stops."""
    lane = wg.Lane('mon3')
    losses = Losses()
    lane.clear()
    lane.reg_delete_value()
    below = witness.Watcher(lane, SCREEN, 120)
    run = None
    try:
        started = start_run(lane, losses, opts.seconds)
        if started is None:
            return losses.finish('a fight for the front (the run did not start)')
        run, t0, wins = started
        counts0 = below.counts()
        below.fight_every(opts.fight_ms)
        sleep_until(t0 + opts.seconds / 2)
        flood_t0 = time.monotonic()
        below.flood_events(opts.events)
        print('flood: %d window events sent in %.2f s' % (opts.events, time.monotonic() - flood_t0),
              flush=True)
        lane.xdotool('key', '--delay', '20', 'a', 'b', 'Return', 'super')
        ended = end_of_run(lane, losses, run, t0 + opts.seconds - EARLY,
                           t0 + opts.seconds + EXIT_SLACK, DEFAULT_SECONDS)
        below.fight_every(0)
        if ended is not None:
            print('end: %.2f s after the timers started (-t %d), fought all along'
                  % (ended - t0, opts.seconds), flush=True)
        counts = witness_counts(below)
        if counts is None:
            losses.add('leak: the witness is gone: %s' % below.lines[1:])
        elif counts[1] != counts0[1]:
            losses.add('leak: %d keyboard messages reached the witness' % (counts[1] - counts0[1]))
        other = unexpected_lines(run)
        if other:
            losses.add('trace: %d unexpected lines: %s' % (len(other), other[:5]))
    finally:
        if run is not None:
            run.kill()
        below.kill()
    return losses.finish('a fight every %d ms for a %d s run, %d window events amid it'
                         % (opts.fight_ms, opts.seconds, opts.events))


# ---- trace pipe stalled ------------------------------------------------------

FLOOD = re.compile(r'^flood (\d+) x+$')
DROPPED = re.compile(r'^trace_reader: dropped (\d+) lines here: its output was not read in time$')
TIMER = re.compile(r'^timer: ticks=(\d+) period_ms=(\d+) late_max_ms=(-?[\d.]+) '
                   r'late_median_ms=(-?[\d.]+) sent=(\d+)$')
# A reader that held the program would make one wake late by the whole stall.
LATE_LIMIT_MS = 2500


def stalled_flood(lane, losses, size, length, stall):
    """debuggee.exe's flood of size bytes in lines of length through a pipe
    unread for stall seconds; (lines sent, dropped)."""
    label = 'flood of %d in lines of %d' % (size, length)
    with tempfile.TemporaryDirectory(prefix='wg-flood-') as tmp:
        go = os.path.join(tmp, 'go')
        code, lines, err = wg.stalled_reader(
            lane, [wg.win_path(wg.DEBUGGEE), 'flood', str(size), str(length), str(stall + 3),
                   wg.win_path(go)],
            stall, on_first_line=lambda: open(go, 'w').close(), timeout=120)
    texts = [l.text for l in lines]
    timer = [m for m in map(TIMER.match, texts) if m]
    if code != 0 or len(timer) != 1:
        losses.add('%s: exit code %d, %d timer lines; stderr %r' % (label, code, len(timer),
                                                                   err[-300:]))
        return 0, 0
    ticks, period, late_max, late_median, sent = (float(g) for g in timer[0].groups())
    numbers, dropped = [], 0
    for t in texts[1:]:
        m, d = FLOOD.match(t), DROPPED.match(t)
        if m:
            if len(t) != length:
                losses.add('%s: line %s is %d characters long' % (label, m.group(1), len(t)))
            numbers.append(int(m.group(1)))
        elif d:
            dropped += int(d.group(1))
        elif not TIMER.match(t):
            losses.add('%s: unexpected line %r' % (label, t[:100]))
    print('%s: %d lines, %d arrived, %d dropped and counted; timer: %d wakes of %d ms, late '
          'by median %.1f ms, at most %.1f ms' % (label, sent, len(numbers), dropped, ticks,
                                                   period, late_median, late_max), flush=True)
    if numbers != sorted(set(numbers)):
        losses.add('%s: lines out of order or twice' % label)
    if len(numbers) + dropped != sent:
        losses.add('%s: %d sent, %d arrived and %d counted as dropped'
                   % (label, sent, len(numbers), dropped))
    if late_max > LATE_LIMIT_MS:
        losses.add('%s: the program was held: a timer wake %.0f ms late' % (label, late_max))
    return int(sent), dropped


def stalled_wipeguard(lane, losses, seconds, stall):
    """wipeguard -t seconds with its trace unread for stall seconds: it must
    end by itself meanwhile, and deliver its whole trace afterwards."""
    lane.clear()
    lane.reg_delete_value()
    seen = {}

    def watch_while_unread():
        # Nothing reads the pipe while this runs.
        start = time.monotonic()
        try:
            lane.wait_windows(3, timeout=20)
        except AssertionError as e:
            losses.add('start-up: %s' % str(e).splitlines()[0])
            return
        while lane.windows() and time.monotonic() - start < stall:
            time.sleep(0.1)
        seen['gone'] = not lane.windows()
        seen['after'] = time.monotonic() - start
        left = stall - (time.monotonic() - start)
        if left > 0:
            time.sleep(left)

    code, lines, err = wg.stalled_reader(lane, [wg.win_path(wg.WIPEGUARD), '-t', str(seconds)],
                                         0, on_first_line=watch_while_unread, timeout=120)
    if 'gone' not in seen:
        return
    if not seen['gone']:
        losses.add('hang: the run was still up %d s after its trace stopped being read' % stall)
    else:
        print('wipeguard -t %d: windows gone %.1f s after its first line, its trace unread '
              'meanwhile' % (seconds, seen['after']), flush=True)
    if code != 0:
        losses.add('exit code: %d; stderr %r' % (code, err[-300:]))
    texts = [l.text for l in lines]
    if not any(TIMEOUT_LINE.search(t) for t in texts) or any(DROPPED.match(t) for t in texts):
        losses.add('trace: lines missing or dropped: %s' % texts)
    value = lane.reg_get()
    if value != dword(DEFAULT_SECONDS):
        losses.add('setting: Timeout after the run is %r, wanted REG_DWORD %d'
                   % (value, DEFAULT_SECONDS))
    if lane.windows() or lane.mutex_exists():
        losses.add('leftovers: windows or the mutex outlived the run')


def case_pipe(opts):
    lane = wg.Lane('mon3')
    losses = Losses()
    lane.clear()
    total, dropped = 0, 0
    for size, length in [(1_000_000, 1000), (6_000_000, 60000), (1_000_000, 100)]:
        sent, lost = stalled_flood(lane, losses, size, length, opts.stall)
        total += sent
        dropped += lost
    stalled_wipeguard(lane, losses, 5, 5 + opts.stall)
    return losses.finish('%d lines (8 MB) through a trace pipe unread for %d s, %d dropped and '
                         'counted; wipeguard -t 5 with its trace unread for %d s'
                         % (total, opts.stall, dropped, 5 + opts.stall))


# ---- the multimedia timer switched off -------------------------------------

BACKSTOP_LINE = re.compile(r'^\[main\.cpp, on_backstop_expired\(\), line \d+\] '
                           r'expiry backstop fired, closing the windows$')
FAILED_START = re.compile(r'^\[main\.cpp, (WinMain|app_wnd_proc)\(\), line \d+\] '
                          r'start mm timer [12] failed$')


def no_timer_run(lane, losses, index, seconds, command):
    """One run; its close by the backstop in ms after the period began, by
    the program's trace times, or None."""
    started = start_run(lane, losses, seconds)
    if started is None:
        return None
    run, t0, wins = started
    at = len(run.lines)
    if command:
        # From the run's start, not from the end of the calls that saw it up.
        sleep_until(t0 + 0.4 * seconds)
        lane.post('main', 'WM_COMMAND', 205)
    # The tick's stand-in moves the count a second after the start or the
    # restart, and again a second later: the watch spans both, so one tick
    # seen late on a loaded host still counts, and it ends before the close
    # (the period is at least three seconds).
    if not watch_count(lane, losses, 2.2):
        losses.add('run %d: count: the count did not move' % index, run.transcript())
    earliest = t0 - EARLY
    ended = end_of_run(lane, losses, run, earliest, t0 + 2 * seconds + 3, DEFAULT_SECONDS)
    if ended is None:
        return None
    begun = [l for l in run.lines if TIMEOUT_LINE.search(l.text)]
    if command:
        begun = [l for l in run.lines[at:] if l.func == 'app_wnd_proc'] or begun
    closed = [l for l in run.lines if BACKSTOP_LINE.match(l.text)]
    extra = [l.text for l in run.lines if not START_UP.search(l.text)
             and not FAILED_START.match(l.text) and not BACKSTOP_LINE.match(l.text)]
    if extra:
        losses.add('run %d: lines: unexpected %r' % (index, extra), run.transcript())
    if not closed or not begun:
        losses.add('run %d: backstop: no backstop close or no period start' % index,
                   run.transcript())
        return None
    took = closed[0].ms - begun[0].ms
    if not seconds * 1000 - 50 <= took <= seconds * 1000 + TIMER_LATE * 1000:
        losses.add('run %d: period: closed %d ms after the period began' % (index, took),
                   run.transcript())
    return took


def case_no_timer(opts):
    lane = wg.Lane('mon3')
    losses = Losses()
    lane.clear()
    r = lane.wine('reg', 'add', OVERRIDES, '/v', 'winmm', '/t', 'REG_SZ', '/d', '', '/f')
    if r.returncode != 0:
        losses.add('set-up: the DLL override was not written')
        return losses.finish('no runs')
    took = []
    # The period holds the calls from the start to the command.
    seconds = lane.period_for(3, at_least=3)
    try:
        for i in range(opts.runs):
            lane.reg_delete_value()
            t = no_timer_run(lane, losses, i + 1, seconds, i % 2 == 1)
            if t is not None:
                took.append(t)
    finally:
        # The lane goes on to other cases: the timer must be back for them.
        lane.wine('reg', 'delete', OVERRIDES, '/f')
    if took:
        print('period start to the backstop close: %d to %d ms over %d runs'
              % (min(took), max(took), len(took)), flush=True)
    return losses.finish('%d runs of -t %d on 3 monitors without the multimedia timer, '
                         'half with a command' % (opts.runs, seconds))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest='case', required=True)
    p = sub.add_parser('commands')
    p.add_argument('--count', type=int, default=10000)
    p.add_argument('--seed', type=int, default=20240611)
    p.add_argument('--spread-ms', type=int, default=15000,
                   help='how long the sender spaces its messages over')
    p.add_argument('--burst', type=int, default=2000,
                   help='posts sent at once at the start, to fill the queue')
    p.add_argument('--dialog-rounds', type=int, default=3)
    p = sub.add_parser('input')
    p.add_argument('--events', type=int, default=5000)
    p.add_argument('--seed', type=int, default=20240611)
    p.add_argument('--batch', type=int, default=250)
    p.add_argument('--seconds', type=int, default=30, help='the -t of the run')
    p.add_argument('--steal-ms', type=int, default=0,
                   help='the witness takes the foreground and turns topmost this often')
    p = sub.add_parser('front')
    p.add_argument('--fight-ms', type=int, default=1)
    p.add_argument('--events', type=int, default=1000)
    p.add_argument('--seconds', type=int, default=20, help='the -t of the run')
    p = sub.add_parser('no-timer')
    p.add_argument('--runs', type=int, default=10)
    p = sub.add_parser('pipe')
    p.add_argument('--stall', type=int, default=5, help='seconds the pipe goes unread')
    opts = parser.parse_args()
    return {'commands': case_commands, 'input': case_input,
            'no-timer': case_no_timer, 'pipe': case_pipe, 'front': case_front}[opts.case](opts)


if __name__ == '__main__':
    sys.exit(main())
