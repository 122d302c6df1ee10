"""Runs two builds of wipeguard.exe the same ways and compares their traces
line by line, the line numbers left out: a change that moves code between
files or functions, or says a line differently, shows up here.

    python3 compare_traces.py OLD_EXE NEW_EXE

Each exe runs on one monitor and on three, with no stored setting (the
default 20 s) and with 3 s stored, with the multimedia timer and without it
(winmm switched off for wipeguard.exe alone in the lane's prefix), each
run to its end by itself. Both exes run side by side, each in lanes of its
own that scripts/lanes.sh adds in the set compare-lanes (WG_BUILD_DIR names
the build). Prints one line per case and exits 1 when any case differs.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
import wg  # noqa: E402

LANE_SET = 'compare-lanes'
# (stored setting or None, winmm there); the run lasts the stored period.
CASES = [(None, True), (3, True), (None, False), (3, False)]


def trace_of(lane, exe, stored, winmm):
    """The trace of one run of exe as (file, function, message) tuples, and
    its exit code."""
    lane.clear()
    lane.reg_delete_key()
    if stored is not None:
        lane.reg_set_seconds(stored)
    if not winmm:
        lane.wine('reg', 'add', wg.OVERRIDES, '/v', 'winmm', '/t', 'REG_SZ', '/d', '', '/f')
    try:
        run = wg.Run(lane, ['wine', wg.TRACE_READER, '-m', wg.win_path(exe)], lane.env)
        try:
            code = run.wait_exit((stored or 20) + 30)
        finally:
            run.kill()
    finally:
        if not winmm:
            lane.wine('reg', 'delete', wg.OVERRIDES, '/f')
    return [(l.file, l.func, l.message) for l in run.lines], code


def run_cases(lane, exe, results, key):
    for stored, winmm in CASES:
        results[key + (stored, winmm)] = trace_of(lane, exe, stored, winmm)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    # Copies, each under the program's own name: the DLL override and the
    # trace's prefix both go by the name wipeguard.exe.
    tmp = tempfile.mkdtemp(prefix='wg-compare-')
    exes = {}
    for which, path in zip(('old', 'new'), argv):
        os.mkdir(os.path.join(tmp, which))
        exes[which] = os.path.join(tmp, which, 'wipeguard.exe')
        shutil.copy(path, exes[which])
    log = open(os.path.join(tmp, 'lanes.log'), 'wb')
    results = {}
    try:
        threads = []
        for kind in ('mon1', 'mon3'):
            for which in ('old', 'new'):
                got = wg.add_lane(wg.BUILD, LANE_SET, '%s-%s' % (which, kind), kind, log)
                if got is None:
                    print('no %s lane would come up (see %s)' % (kind, log.name))
                    return 1
                t = threading.Thread(target=run_cases,
                                     args=(got[0], exes[which], results, (kind, which)))
                t.start()
                threads.append(t)
        for t in threads:
            t.join()
    finally:
        wg.stop_lane_set(wg.BUILD, LANE_SET, log)
    differ = 0
    for kind in ('mon1', 'mon3'):
        for stored, winmm in CASES:
            old, old_code = results.get((kind, 'old', stored, winmm), ([], None))
            new, new_code = results.get((kind, 'new', stored, winmm), ([], None))
            label = '%s, %s, %s' % (kind, 'no setting' if stored is None else
                                    'stored %d s' % stored, 'winmm' if winmm else 'no winmm')
            if old == new and old and old_code == new_code == 0:
                print('%-36s identical: %d lines, exit code 0 both' % (label, len(old)))
                continue
            differ += 1
            print('%-36s DIFFERENT (exit codes %s, %s)' % (label, old_code, new_code))
            for i in range(max(len(old), len(new))):
                a = old[i] if i < len(old) else None
                b = new[i] if i < len(new) else None
                mark = ' ' if a == b else '!'
                print('  %s old: %s\n    new: %s' % (mark, a, b))
    shutil.rmtree(tmp, ignore_errors=True)
    print('cases: %d, different: %d' % (2 * len(CASES), differ))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
