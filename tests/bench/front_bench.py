#!/usr/bin/env python3
"""The host side of scripts/bench.sh's front section: what staying in front
costs an idle run, and how soon it answers another program's raise.

  front_bench.py wakeups SECONDS LABEL=DISPLAY,PREFIX,EXE[,ARG...] ...
      Starts every program at once, each in its own lane, waits until it
      has settled (3 s), then counts its wake-ups for SECONDS: the context
      switches of all its threads (voluntary and not, from /proc), which is
      each time one of them was put back on a processor.  Prints one line
      per program, the first with its ratio to each of the others.
  front_bench.py reaction DISPLAY PREFIX WIPEGUARD RAISES
      A witness window under a wipeguard run raises itself (topmost, then
      the foreground) RAISES times, one at a time, and times on its own
      clock how soon another window stands over it again.

Exit code 1 when a run gave no figures.
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))

import wg  # noqa: E402
import witness  # noqa: E402

SETTLE = 3.0


def wine_pid(prefix, exe, before, timeout=30):
    """The Linux pid of the Windows process running exe in prefix that was
    not there before."""
    name = os.path.basename(exe).lower()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in os.listdir('/proc'):
            if not entry.isdigit() or int(entry) in before:
                continue
            try:
                with open('/proc/%s/cmdline' % entry, 'rb') as f:
                    argv0 = f.read().split(b'\0')[0].decode('latin-1')
                with open('/proc/%s/environ' % entry, 'rb') as f:
                    env = f.read().split(b'\0')
            except OSError:
                continue
            if (argv0.lower().replace('\\', '/').endswith(name) and
                    ('WINEPREFIX=%s' % prefix).encode() in env):
                return int(entry)
        time.sleep(0.05)
    return None


def switches(pid):
    """Context switches of every thread of pid so far."""
    total = 0
    for tid in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/status' % (pid, tid)) as f:
                for line in f:
                    if line.startswith(('voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches')):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def wakeups(seconds, specs):
    runs = []
    before = {int(p) for p in os.listdir('/proc') if p.isdigit()}
    for spec in specs:
        label, rest = spec.split('=', 1)
        display, prefix, exe, *args = rest.split(',')
        env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG='-all')
        proc = subprocess.Popen(['wine', exe] + args, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs.append((label, prefix, exe, proc))
    pids = [wine_pid(prefix, exe, before) for _, prefix, exe, _ in runs]
    time.sleep(SETTLE)
    try:
        first = [switches(p) if p else None for p in pids]
        time.sleep(seconds)
        last = [switches(p) if p else None for p in pids]
    finally:
        for _, _, _, proc in runs:
            wg.kill_process(proc)
    rates = []
    for (label, _, _, _), a, b in zip(runs, first, last):
        if a is None or b is None:
            print('wakeups %s: the process was not found' % label)
            return 1
        rates.append((b - a) / seconds)
    for n, ((label, _, _, _), rate) in enumerate(zip(runs, rates)):
        ratios = ', '.join('%.2fx %s' % (rate / rates[i], runs[i][0])
                           for i in range(1, len(rates)) if n == 0 and rates[i] > 0)
        print('wakeups %s: %.1f per second over %d s idle%s'
              % (label, rate, seconds, ' (%s)' % ratios if ratios else ''))
    return 0


def reaction(display, prefix, wipeguard, raises):
    lane = wg.OwnLane('reaction', display, prefix)
    below = witness.Watcher(lane, (100, 100, 500, 400), 120)
    run = None
    try:
        run = subprocess.Popen(['wine', wipeguard, '-t', '60'], env=lane.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        lane.wait_windows(1, timeout=30)
        time.sleep(2)
        times = []
        for n in range(1, raises + 1):
            lane.post(below.hwnd, witness.WM_RAISE_AND_TIME)
            line = below.wait_line(lambda l, n=n: l.get('raised') == n, 20, 'raise %d' % n)
            times.append(line['back_ms'])
            time.sleep(0.3)
    finally:
        if run:
            wg.kill_process(run)
        below.kill()
    answered = sorted(t for t in times if t >= 0)
    print('reaction: %d raises, %d answered; ms median %s, max %s, each %s'
          % (raises, len(answered),
             '%.1f' % statistics.median(answered) if answered else '-',
             '%.1f' % answered[-1] if answered else '-',
             ' '.join('%.1f' % t for t in times)))
    print('  (target: faster than 250 ms, the check before events)')
    return 0 if answered else 1


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == 'wakeups':
        return wakeups(int(sys.argv[2]), sys.argv[3:])
    if len(sys.argv) == 6 and sys.argv[1] == 'reaction':
        return reaction(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
