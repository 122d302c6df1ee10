"""The stress cases that run the real wipeguard.exe under Wine, through the
end-to-end rig (tests/e2e/wg.py):

    python3 drive.py soak [--runs N]          mon3 lane: N runs of -t 1
    python3 drive.py crash [--rounds N]       mon1 lane: killed, then restarted
    python3 drive.py registry                 mon1 lane: stored values, runs
    python3 drive.py monitors                 a lane of 16 heads of its own
    python3 drive.py display [--changes N]    a lane whose screen changes size:
                                              N changes in one run

Each case checks the program's one promise under its pressure: every run
ends by itself with exit code 0 and leaves the setting written.  It prints
its progress, then the lines "size: ..." and "lost: ..." that scripts/stress.sh
puts in docs/stress.md, and exits 1 when anything was lost.  The lanes come
from scripts/lanes.sh (WG_BUILD_DIR names the build).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
import wg  # noqa: E402

DWORD_20 = wg.dword(20)
TIMEOUT_LINE = wg.TIMEOUT_LINE
WINDOW_LINE = re.compile(r'\] (main window|child window\[\d+\]) on device ')


class Losses:
    """What a case lost, one entry a failed check; printed as they come."""

    def __init__(self):
        self.items = []

    def add(self, what, transcript=None):
        self.items.append(what)
        print('LOST: %s' % what, flush=True)
        if transcript and len(self.items) <= 5:
            print(transcript, flush=True)

    def finish(self, size):
        print('size: %s' % size)
        if self.items:
            kinds = {}
            for item in self.items:
                kinds[item.split(':')[0]] = kinds.get(item.split(':')[0], 0) + 1
            print('lost: %s' % '; '.join('%d x %s' % (n, k) for k, n in kinds.items()))
            return 1
        print('lost: nothing')
        return 0


def figures(label, values):
    if values:
        print('%s: min %.2f, median %.2f, max %.2f s' % (
            label, min(values), statistics.median(values), max(values)), flush=True)


def run_to_the_end(lane, losses, name, args=(), raw_tail=None, clean=True, limit=15):
    """Starts the program, lets it end by itself, and checks its exit code.
    The run, or None when it did not end within limit seconds."""
    started = time.monotonic()
    run = lane.start(args, raw_tail=raw_tail, clean=clean)
    try:
        code = run.wait_exit(limit)
    except AssertionError:
        losses.add('%s: did not end by itself within %d s' % (name, limit), run.transcript())
        run.kill()
        return None
    run.kill()
    run.seconds = time.monotonic() - started
    if code != 0:
        losses.add('%s: exit code %d' % (name, code), run.transcript())
    return run


# ---- expiry soak ----------------------------------------------------------

def case_soak(opts):
    """Consecutive -t 1 runs on three monitors, each from a fresh setting:
    each covers the three monitors, ends by itself with 0, and writes 20."""
    lane = wg.Lane('mon3')
    losses = Losses()
    times = []
    for i in range(opts.runs):
        lane.reg_delete_value()
        run = run_to_the_end(lane, losses, 'run %d' % (i + 1), ['-t', '1'], clean=(i == 0))
        if run is None:
            lane.clear()
            continue
        times.append(run.seconds)
        covered = [l for l in run.lines if WINDOW_LINE.search(l.text)]
        if len(covered) != 3:
            losses.add('run %d: %d monitors covered, not 3' % (i + 1, len(covered)),
                       run.transcript())
        if not any(l.text.endswith('] timeout in msec = 1000') for l in run.lines):
            losses.add('run %d: no 1 s timeout' % (i + 1), run.transcript())
        value = lane.reg_get()
        if value != DWORD_20:
            losses.add('run %d: Timeout after the run is %r' % (i + 1, value))
        if (i + 1) % 25 == 0:
            print('soak: %d runs' % (i + 1), flush=True)
    # Nothing of the last run may be left behind.
    if lane.windows() or lane.mutex_exists():
        losses.add('after the soak: windows or the mutex are still there')
    figures('run time (start to exit)', times)
    return losses.finish('%d runs of -t 1 on 3 monitors' % opts.runs)


# ---- a crash, then the next start -----------------------------------------

def case_crash(opts):
    """The program killed while it runs, at a different moment each round and
    two ways (TerminateProcess from the probe, and the host's SIGKILL of its
    debugger, which takes the debuggee with it); the next start must come up
    on a lane nobody cleaned, count, end by itself with 0 and save 20."""
    lane = wg.Lane('mon1')
    losses = Losses()
    lane.clear()
    times = []
    # The victim's period holds the calls around the kill (the windows, the
    # kill itself) as they cost here; the kill moments spread over what is
    # left of it once those are paid for.
    seconds = lane.period_for(4, at_least=5)
    spread = seconds - (3 * 2 * lane.probe_seconds() + 1) - 0.1
    for i in range(opts.rounds):
        name = 'round %d' % (i + 1)
        lane.reg_delete_value()
        victim = lane.start(['-t', str(seconds)], clean=False)
        try:
            t0 = wg.started(victim, seconds * 1000)
            lane.wait_windows(1, timeout=10)
            # From just after start-up to just before the expiry.
            wg.sleep_until(t0 + 0.1 + spread * (i % 10) / 10)
            if not victim.running():
                losses.add('%s: the victim ended before it was killed' % name,
                           victim.transcript())
            if i % 2 == 0:
                killed = lane.probe('kill', wg.PROGRAM_NAME, check=False)[0]
                if killed.get('killed') != 1:
                    losses.add('%s: probe kill answered %r' % (name, killed))
                victim.wait_exit(10)
            else:
                victim._proc.kill()
                victim._proc.wait(10)
        except AssertionError as e:
            losses.add('%s: the victim did not come up: %s' % (name, str(e).splitlines()[0]),
                       victim.transcript())
        finally:
            for t in victim._readers:
                t.join(5)
            for stream in (victim._proc.stdout, victim._proc.stderr):
                stream.close()

        # No cleaning of the lane in between: what the crash left stays.
        deadline = time.monotonic() + 10
        while lane.windows():
            if time.monotonic() > deadline:
                losses.add('%s: windows outlived the killed process: %r' % (name, lane.windows()))
                break
            time.sleep(0.1)
        started = time.monotonic()
        run = lane.start(['-t', '2'], clean=False)
        try:
            try:
                run.wait_line(TIMEOUT_LINE, timeout=15)
                lane.wait_windows(1, timeout=10)
            except AssertionError as e:
                losses.add('%s: the next start did not come up: %s'
                           % (name, str(e).splitlines()[0]), run.transcript())
            try:
                code = run.wait_exit(15)
            except AssertionError:
                losses.add('%s: the next start did not end by itself' % name, run.transcript())
                continue
            elapsed = time.monotonic() - started
            times.append(elapsed)
            if code != 0:
                losses.add('%s: the next start exited %d' % (name, code), run.transcript())
            if any('already running' in l.text for l in run.lines):
                losses.add('%s: the next start found the instance mutex' % name,
                           run.transcript())
            # The count ran out: the run lasted its two seconds.
            if elapsed < 2.0:
                losses.add('%s: the next start ended after %.2f s, before its 2 s'
                           % (name, elapsed), run.transcript())
            value = lane.reg_get()
            if value != DWORD_20:
                losses.add('%s: Timeout after the next run is %r' % (name, value))
        finally:
            run.kill()
        print('crash: %s done (%s)' % (name, 'TerminateProcess' if i % 2 == 0 else 'SIGKILL'),
              flush=True)
    figures('next start, start to exit', times)
    return losses.finish('%d kills (TerminateProcess and SIGKILL), each then a full run'
                         % opts.rounds)


# ---- stored values on the real program ------------------------------------

# (type, data, command-line arguments, the timeout the run must have in s).
# The setting the close leaves is the timeout read, or 20 for a refused one.
STORED = [
    (wg.REG_SZ, b'\x02', [], 2, 2),
    (5, b'\x03\x00\x00\x00', [], 3, 3),            # REG_DWORD_BIG_ENDIAN, read as stored
    (7, b'\x02\x00\x00', [], 2, 2),                # REG_MULTI_SZ
    (0x7F3A, b'\x02\x00', [], 2, 2),               # a type that does not exist
    (wg.REG_QWORD, b'\x02' + b'\x00' * 7, ['-t', '2'], 2, 20),   # too long: refused
    (wg.REG_DWORD, b'\xff\xff\xff\x7f', ['-t', '2'], 2, 20),     # 0x7FFFFFFF
    # A refused value with nothing else: the 20 s of the built-in setting.
    (wg.REG_DWORD, b'\x00\x00\x00\x80', [], 20, 20),             # 0x80000000
]


def case_registry(opts):
    lane = wg.Lane('mon1')
    losses = Losses()
    lane.clear()
    for type_, data, args, secs, after in STORED:
        name = 'type %d, %s%s' % (type_, data.hex(), ' ' + ' '.join(args) if args else '')
        lane.reg_delete_key()
        lane.reg_set(type_, data)
        if lane.reg_get() != (type_, data):
            losses.add('%s: the value was not stored as given: %r' % (name, lane.reg_get()))
            continue
        run = run_to_the_end(lane, losses, name, args, clean=False, limit=secs + 15)
        if run is None:
            continue
        line = next((l for l in run.lines if TIMEOUT_LINE.search(l.text)), None)
        if line is None or not line.text.endswith('= %d' % (secs * 1000)):
            losses.add('%s: timeout line %r, wanted %d ms' % (
                name, line and line.message, secs * 1000), run.transcript())
        if run.seconds < secs:
            losses.add('%s: ended after %.2f s, before its %d s' % (name, run.seconds, secs))
        value = lane.reg_get()
        if value != wg.dword(after):
            losses.add('%s: Timeout after the run is %r, wanted REG_DWORD %d'
                       % (name, value, after))
        print('registry: %s: ran %.2f s, left %r' % (name, run.seconds, value), flush=True)
    return losses.finish('%d stored values run on the real program' % len(STORED))


# ---- many monitors ---------------------------------------------------------

def case_monitors(opts):
    losses = Losses()
    lane_set = 'stress-heads'
    log = open(os.path.join(opts.workdir, 'stress-heads.log'), 'wb')
    size = 'no heads'
    try:
        got = wg.add_lane(opts.workdir, lane_set, 'heads', 'heads16', log)
        if got is None:
            losses.add('no lane with several heads would come up (see %s)' % log.name)
            return losses.finish(size)
        lane, heads = got
        print('monitors: X server %s with %d heads' % (lane.display, heads), flush=True)

        monitors = lane.monitors()
        print('monitors: Wine reports %d' % len(monitors), flush=True)
        if len(monitors) != heads:
            losses.add('Wine reports %d monitors for %d heads: %r' % (len(monitors), heads,
                                                                     monitors))
        lane.reg_delete_key()
        # The run outlasts the calls that look at its windows.
        run = lane.start(['-t', str(lane.period_for(3, at_least=3))])
        try:
            run.wait_line(TIMEOUT_LINE, timeout=20)
            wins = lane.wait_windows(len(monitors), timeout=15)
        except (AssertionError, subprocess.TimeoutExpired) as e:
            losses.add('the windows did not come up: %s' % str(e).splitlines()[0],
                       run.transcript())
            wins = []
        titles = sorted(w['title'] for w in wins)
        want = sorted(['TalAppWnd'] + ['Monitor %d' % n for n in range(2, len(monitors) + 1)])
        if titles != want:
            losses.add('window titles %r, wanted %r' % (titles, want))
        rects = sorted(tuple(w['rect']) for w in wins)
        if rects != sorted(tuple(m['rect']) for m in monitors):
            losses.add('window rectangles %r are not the monitors %r' % (
                rects, [m['rect'] for m in monitors]))
        if not all(int(w['exstyle'], 16) & 0x8 for w in wins):   # WS_EX_TOPMOST
            losses.add('a window is not topmost')
        # The trace: the main window on the primary, then one line per
        # secondary monitor in Wine's order, numbered from 0.
        want_lines = []
        for i, m in enumerate(monitors):
            l, t, r, b = m['rect']
            where = 'on device %s is (%d, %d) (%d, %d)' % (m['device'], l, t, r, b)
            want_lines.append('main window ' + where if i == 0
                              else 'child window[%d] %s' % (i - 1, where))
        got_lines = [l.message for l in run.lines if WINDOW_LINE.search(l.text)]
        if got_lines != want_lines:
            losses.add('window lines:\n  %s\nwanted:\n  %s' % ('\n  '.join(got_lines),
                                                               '\n  '.join(want_lines)))
        try:
            code = run.wait_exit(20)
            if code != 0:
                losses.add('exit code %d' % code, run.transcript())
        except AssertionError:
            losses.add('did not end by itself', run.transcript())
        finally:
            run.kill()
        if lane.reg_get() != DWORD_20:
            losses.add('Timeout after the run is %r' % (lane.reg_get(),))
        print('monitors: %d windows: %s' % (len(wins), ', '.join(
            '%s %s' % (w['title'], w['rect']) for w in sorted(wins, key=lambda w: w['title']))),
            flush=True)
        size = '%d Xinerama heads, %d windows' % (heads, len(wins))
    finally:
        wg.stop_lane_set(opts.workdir, lane_set, log)
        log.close()
    return losses.finish(size)


# ---- a display that keeps changing -----------------------------------------

# How soon a change must be covered: the check runs once a second.
COVERED_WITHIN = 1.5
# A normal run's lines without a stored setting, and those of its changes.
RUN_LINES = re.compile(r'\] (OS version \d+\.\d+|main window on device .*|RegOpenKeyEx error 2|'
                       r'get setup failed|timeout in msec = \d+)$')


def case_display(opts):
    """One run while the screen grows and shrinks, one change after the other
    is covered: each is covered within COVERED_WITHIN s by the main window
    alone, over the whole screen; the run ends by itself on time with the
    setting written, and traces one line per change and nothing else new."""
    losses = Losses()
    lane_set = 'stress-display'
    log = open(os.path.join(opts.workdir, lane_set + '.log'), 'wb')
    size = 'no run'
    try:
        wg.stop_lane_set(opts.workdir, lane_set, log)
        got = wg.add_lane(opts.workdir, lane_set, 'grow', 'grow', log)
        if got is None:
            losses.add('no grow lane would come up (see %s)' % log.name)
            return losses.finish(size)
        lane = got[0]
        lane.shrink_screen()
        lane.reg_delete_key()
        # Each change waits for the one before to be covered, so the run
        # holds them all and a probe call after each; Wine's timer runs 65 s
        # at most.
        period = min(60, lane.period_for(opts.changes, at_least=int(opts.changes * 1.5) + 5))
        took, made, width = [], 0, 1920
        run = lane.start(['-t', str(period)])
        try:
            t0 = wg.started(run, period * 1000)
            lane.wait_windows(1)
            for k in range(opts.changes):
                if time.monotonic() > t0 + period - 3:
                    losses.add('the run ended before change %d' % (k + 1))
                    break
                mark = len(run.lines)
                if width == 1920:
                    lane.grow_screen()
                    width = 2560
                else:
                    lane.shrink_screen()
                    width = 1920
                changed = time.monotonic()
                made += 1
                try:
                    line = run.wait_line(wg.DISPLAY_CHANGED, timeout=5, start=mark)
                except AssertionError:
                    losses.add('change %d: not followed within 5 s' % (k + 1))
                    continue
                took.append(time.monotonic() - changed)
                if took[-1] > COVERED_WITHIN:
                    losses.add('change %d: covered after %.2f s' % (k + 1, took[-1]))
                if wg.DISPLAY_CHANGED.search(line.text).groups() != ('1', '1', '1', '0', '0'):
                    losses.add('change %d: %s' % (k + 1, line.text))
                rects = [w['rect'] for w in lane.windows()]
                if rects != [[0, 0, width, 1080]]:
                    losses.add('change %d: windows %r on a screen %d wide' % (k + 1, rects, width))
            code = run.wait_exit(period + 15)
            ended = time.monotonic() - t0
            if code != 0:
                losses.add('exit code %d' % code, run.transcript())
            if not period - 0.5 <= ended <= period + wg.EXIT_SLACK:
                losses.add('the run of %d s ended after %.2f s' % (period, ended))
        except AssertionError as e:
            losses.add('the run: %s' % str(e).splitlines()[0], run.transcript())
        finally:
            run.kill()
        changes = [l for l in run.lines if wg.DISPLAY_CHANGED.search(l.text)]
        if len(changes) != made:
            losses.add('%d lines of a change for %d changes' % (len(changes), made),
                       run.transcript())
        others = [l for l in run.lines
                  if not RUN_LINES.search(l.text) and not wg.DISPLAY_CHANGED.search(l.text)]
        if others:
            losses.add('lines of no normal run: %r' % others)
        if lane.reg_get() != DWORD_20:
            losses.add('Timeout after the run is %r' % (lane.reg_get(),))
        figures('from a change to its line', took)
        size = '%d changes of a %d s run' % (made, period)
    finally:
        wg.stop_lane_set(opts.workdir, lane_set, log)
        log.close()
    return losses.finish(size)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest='case', required=True)
    p = sub.add_parser('soak')
    p.add_argument('--runs', type=int, default=200)
    p = sub.add_parser('crash')
    p.add_argument('--rounds', type=int, default=10)
    sub.add_parser('registry')
    p = sub.add_parser('monitors')
    p.add_argument('--workdir', default=wg.BUILD, help='the build directory to make the lane in')
    p = sub.add_parser('display')
    p.add_argument('--changes', type=int, default=20)
    p.add_argument('--workdir', default=wg.BUILD, help='the build directory to make the lane in')
    opts = parser.parse_args()
    return {'soak': case_soak, 'crash': case_crash, 'registry': case_registry,
            'monitors': case_monitors, 'display': case_display}[opts.case](opts)


if __name__ == '__main__':
    sys.exit(main())
