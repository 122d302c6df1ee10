#!/usr/bin/env python3
"""The host side of scripts/bench.sh: finds in the built wipeguard.exe where
the trace reader's breakpoints go, and turns what the runs printed into
figures with their targets.

  bench_tool.py breakpoints EXE SRC_DIR
      the break_reader options for a tick-timing run, one per line:
      breakpoints on the firing guard (just after it has read the counter,
      so that its own stop does not delay that reading), countdown_tick and
      timeout_expired, and watches on the last_accepted stamps of slots 1
      and 2.  Needs the exe's symbols (nm) and the toolchain.
  bench_tool.py ticks LABEL TIMEOUT_MS RUN_OUTPUT
      tick intervals, lateness, dropped firings and the expiry error.
  bench_tool.py cost RUN_WG RUN_BASE RUN_EMPTY BLITS
      CPU time of the whole wipeguard run against the empty program with
      the same number of bare blits.
  bench_tool.py memory LABEL RUN_WG RUN_EMPTY PICTURE_BYTES [reference]
      peak private bytes and peak working set against the empty program;
      with "reference", the same for another yardstick, without a target.

RUN_* are files holding what `trace_reader -s` or `break_reader -b ...`
wrote (stdout and stderr together).  Exit code 1 when a run gave no usable figures.
"""
import re
import statistics
import subprocess
import sys

NM = 'i686-w64-mingw32-nm'
OBJDUMP = 'i686-w64-mingw32-objdump'
CXX = 'i686-w64-mingw32-g++-posix'


def fail(message):
    print(f'bench_tool: {message}', file=sys.stderr)
    sys.exit(1)


def target(ok):
    return 'met' if ok else 'MISSED'


# ---- where the breakpoints go ---------------------------------------------

def symbols(exe):
    out = subprocess.run([NM, exe], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = (int(parts[0], 16), parts[1])
    return table


def one_symbol(table, needle, kinds):
    found = [name for name, (_, kind) in table.items() if needle in name and kind in kinds]
    if len(found) != 1:
        fail(f'{len(found)} symbols match {needle!r} (is the exe stripped?)')
    return found[0], table[found[0]][0]


def layout_constants(src_dir):
    """Offsets the watches need, from the compiler itself, so that they
    follow any change of the structures."""
    code = ('#include "mm_timer.h"\n#include <stddef.h>\n'
            'extern const int slot_size = sizeof(MmTimerSlot);\n'
            'extern const int last_accepted = offsetof(MmTimerSlot, last_accepted);\n'
            'extern const int query_counter = offsetof(MmTimerApi, query_counter);\n')
    asm = subprocess.run([CXX, '-std=c++17', '-S', '-o', '-', '-I', src_dir, '-x', 'c++', '-'],
                         input=code, check=True, capture_output=True, text=True).stdout
    values = dict(re.findall(r'^_(\w+):\s*\n\s*\.long\s+(\d+)', asm, re.M))
    try:
        return {k: int(values[k]) for k in ('slot_size', 'last_accepted', 'query_counter')}
    except KeyError:
        fail('cannot read the slot layout from the compiler')


def guard_address(exe, proc_name, pointer):
    """The instruction after mm_timer_proc's call through
    mm_timer_api.query_counter: the guard has its reading then."""
    out = subprocess.run([OBJDUMP, '-d', '--no-show-raw-insn', f'--disassemble={proc_name}', exe],
                         check=True, capture_output=True, text=True).stdout
    lines = [l for l in out.splitlines() if re.match(r'^\s+[0-9a-f]+:\s', l)]
    for i, line in enumerate(lines):
        if re.search(r'\bcall\s+\*0x%x\b' % pointer, line) and i + 1 < len(lines):
            return int(lines[i + 1].split(':')[0], 16)
    fail('no call through mm_timer_api.query_counter in mm_timer_proc')


def cmd_breakpoints(exe, src_dir):
    table = symbols(exe)
    _, tick = one_symbol(table, 'countdown_tick', 'T')
    _, expiry = one_symbol(table, 'timeout_expired', 'T')
    proc_name, _ = one_symbol(table, 'mm_timer_proc', 'T')
    _, timers = one_symbol(table, '_mm_timers', 'BbDd')
    _, api = one_symbol(table, '_mm_timer_api', 'Dd')
    k = layout_constants(src_dir)
    guard = guard_address(exe, proc_name, api + k['query_counter'])
    for slot in (1, 2):
        print('-w')
        print('slot%d=%x' % (slot, timers + slot * k['slot_size'] + k['last_accepted']))
    for name, addr in (('guard', guard), ('tick', tick), ('expiry', expiry)):
        print('-b')
        print('%s=%x' % (name, addr))


# ---- reading runs ---------------------------------------------------------

BREAK = re.compile(r'break_reader: break (\w+) (.*)$')


def breaks(path):
    hits = []
    for line in open(path, errors='replace'):
        m = BREAK.search(line)
        if not m:
            continue
        fields = dict(f.split('=', 1) for f in m.group(2).split())
        fields['name'] = m.group(1)
        hits.append(fields)
    return hits


def run_stats(path):
    text = open(path, errors='replace').read()
    m = re.search(r'trace_reader: peak_working_set=(\d+) peak_private=(\d+) '
                  r'user_ms=(\d+) kernel_ms=(\d+)', text)
    if not m:
        fail(f'no figures from trace_reader -s in {path}')
    ws, private, user, kernel = map(int, m.groups())
    return {'ws': ws, 'private': private, 'user': user, 'kernel': kernel}


def cmd_ticks(label, timeout_ms, path):
    timeout_ms = int(timeout_ms)
    hits = breaks(path)
    ticks = [h for h in hits if h['name'] == 'tick']
    expiries = [h for h in hits if h['name'] == 'expiry']
    if not ticks or len(expiries) != 1:
        fail(f'{path}: {len(ticks)} ticks and {len(expiries)} expiries seen')
    hz = int(ticks[0]['hz'])
    ms = lambda counts: counts * 1000.0 / hz
    expiry_at = hits.index(expiries[0])
    # Both stamps hold their start readings until their first delivery.
    start1 = int(ticks[0]['slot1'])
    start2 = int(next(h for h in hits if h['name'] == 'guard')['slot2'])

    # The ticks due before the expiry; the one due with it is left out: the
    # expiry's own stops (two breakpoints on the same thread) delay it.
    before = [h for h in hits[:expiry_at] if h['name'] == 'tick']
    stamps = [int(h['slot2']) for h in before]
    due = lambda k: start2 + k * hz  # k-th tick, 1000 ms each
    lateness = []
    for s in stamps:
        k = round((s - start2) / hz)
        lateness.append(ms(s - due(k)))
    intervals = [ms(b - a) for a, b in zip([start2] + stamps, stamps)]
    decided = sum(1 for h in hits[:expiry_at] if h['name'] == 'guard')
    delivered = len(before) + 1   # and the expiry's own firing
    dropped = decided - delivered
    expected = timeout_ms // 1000 - 1
    expiry_error = ms(int(expiries[0]['slot1']) - start1) - timeout_ms
    reported = [ms(int(h['counter']) - int(h['slot2'])) for h in before]

    worst = max(abs(x) for x in lateness)
    late = [(k + 1, x) for k, x in enumerate(lateness) if abs(x) > 2.0]
    print(f'time {label}: {len(before)} ticks before the expiry ({expected} due), '
          f'intervals min {min(intervals):.3f} median {statistics.median(intervals):.3f} '
          f'max {max(intervals):.3f} ms')
    print(f'time {label}: lateness against start + k x 1000 ms: min {min(lateness):+.3f} '
          f'median {statistics.median(lateness):+.3f} max {max(lateness):+.3f} ms '
          f'(target every tick within 2 ms: {target(worst <= 2.0)})')
    if late:
        print(f'time {label}: {len(late)} of {len(lateness)} ticks more than 2 ms off: ' +
              ', '.join(f'tick {k} {x:+.3f} ms' for k, x in late[:8]))
    print(f'time {label}: {decided} firings reached the guard, {delivered} delivered '
          f'(ticks and the expiry), dropped {dropped} (target 0: '
          f'{target(dropped == 0 and len(before) == expected)})')
    print(f'time {label}: expiry {ms(int(expiries[0]["slot1"]) - start1):.3f} ms after its start, '
          f'error {expiry_error:+.3f} ms against {timeout_ms} ms '
          f'(target under 5 ms: {target(abs(expiry_error) < 5.0)})')
    print(f'time {label}: (the breakpoints hold the timer thread for about '
          f'{statistics.median(reported):.1f} ms a tick, after the guard has read the counter; '
          f'the figures use those readings)')


def cmd_cost(path_wg, path_base, path_empty, blits):
    wg, base, empty = run_stats(path_wg), run_stats(path_base), run_stats(path_empty)
    cpu = lambda s: s['user'] + s['kernel']
    ratio = cpu(wg) / cpu(base) if cpu(base) else float('inf')
    print(f'cost: wipeguard {cpu(wg)} ms CPU (user {wg["user"]}, system {wg["kernel"]}); '
          f'empty program with {blits} bare blits {cpu(base)} ms (user {base["user"]}, '
          f'system {base["kernel"]}); ratio {ratio:.3f} (target at most 1.2: {target(ratio <= 1.2)})')
    per_blit = (cpu(base) - cpu(empty)) / int(blits) if int(blits) else 0
    print(f'cost: the empty program alone {cpu(empty)} ms over the same time; '
          f'so one bare blit costs {per_blit:.2f} ms of CPU')


def cmd_memory(label, path_wg, path_empty, picture_bytes, reference=None):
    wg, empty = run_stats(path_wg), run_stats(path_empty)
    limit = 1.2 * int(picture_bytes)
    for key, name in (('private', 'peak private bytes'), ('ws', 'peak working set')):
        diff = wg[key] - empty[key]
        verdict = '' if reference else f' (target at most 1.2 x: {target(diff <= limit)})'
        print(f'memory {label}: {name} {wg[key] / 1e6:.2f} MB against the empty program\'s '
              f'{empty[key] / 1e6:.2f} MB: {diff / 1e6:+.2f} MB, {diff / int(picture_bytes):.2f} x '
              f'the picture{verdict}')


def main(argv):
    commands = {'breakpoints': (cmd_breakpoints, 2, 2), 'ticks': (cmd_ticks, 3, 3),
                'cost': (cmd_cost, 4, 4), 'memory': (cmd_memory, 4, 5)}
    if (len(argv) < 2 or argv[1] not in commands or
            not commands[argv[1]][1] <= len(argv) - 2 <= commands[argv[1]][2] or
            (len(argv) == 7 and argv[6] != 'reference')):
        print(__doc__, file=sys.stderr)
        return 2
    commands[argv[1]][0](*argv[2:])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
