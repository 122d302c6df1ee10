"""Helpers for wipeguard's end-to-end tests: run the real wipeguard.exe under
Wine in a lane, read its trace lines live, and look at it from the outside.

A lane is an X display, a Wine prefix with its own wineserver, and a monitor
layout ('mon1': one 1920x1080 head; 'mon3': 1280x1024, 800x600 and 640x480).
scripts/lanes.sh starts them and writes <build>/lanes/lanes.json. A test
class says which lane kinds it runs on with the lanes decorator; under ctest
each such class holds one lane, named by CTEST_RESOURCE_GROUP_0_MON1 (or
_MON3) as "id:<lane>,slots:1". Without that variable, as when a person runs a
test file by hand, lane 0 of the kind is used:

    scripts/lanes.sh start build 1
    (cd tests/e2e && python3 -m unittest -v test_foundation)
    scripts/lanes.sh stop build

Where things are: WG_BUILD_DIR (default <repo>/build), and WG_WIPEGUARD,
WG_TRACE_READER, WG_BREAK_READER, WG_PROBE, WG_DEBUGGEE, WG_LANES for the
single files (defaults under the build directory).

The tests and the stress suite take from here what they share about a run:
the stored value as reg_get gives it (dword), the start-up line and trace
patterns, the exit slack and a timer's lateness, the timing helpers, the program's windows and its
count box. A period that must hold some probe calls is sized by
Lane.period_for from what a probe call costs in the lane, never from a
constant.
"""

import ctypes
import json
import os
import math
import re
import select
import statistics
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get('WG_BUILD_DIR') or os.path.join(REPO, 'build')
WIPEGUARD = os.environ.get('WG_WIPEGUARD') or os.path.join(BUILD, 'wipeguard.exe')
TRACE_READER = os.environ.get('WG_TRACE_READER') or os.path.join(BUILD, 'tools', 'trace_reader.exe')
PROBE = os.environ.get('WG_PROBE') or os.path.join(BUILD, 'tests', 'e2e', 'probe.exe')
DEBUGGEE = os.environ.get('WG_DEBUGGEE') or os.path.join(BUILD, 'tests', 'e2e', 'debuggee.exe')
BREAK_READER = (os.environ.get('WG_BREAK_READER') or
                os.path.join(BUILD, 'tests', 'bench', 'break_reader.exe'))
LANES_FILE = os.environ.get('WG_LANES') or os.path.join(BUILD, 'lanes', 'lanes.json')
LANES_SH = os.path.join(REPO, 'scripts', 'lanes.sh')

PROGRAM_NAME = 'wipeguard.exe'

# What `trace_reader -m` prints: the ms since the start right-aligned in 8
# columns, a blank, the string.
TIMED_LINE = re.compile(r'^ *(\d+) (.*)$', re.S)
# The program's own form: "[file, function(), line N] message".
TRACE_FORM = re.compile(r'^\[([^,\]]+), ([^,\]]*)\(\), line (-?\d+)\] (.*)$', re.S)

# Registry value types, for reg_set.
REG_NONE, REG_SZ, REG_BINARY, REG_DWORD, REG_QWORD = 0, 1, 3, 4, 11

# The line of a change of display, with the monitors and the windows after
# it, and the windows moved, opened and closed.
DISPLAY_CHANGED = re.compile(r'^\[display_layout\.cpp, follow_monitors\(\), line \d+\] display changed: '
                             r'(\d+) monitors, (\d+) windows \((\d+) moved, (\d+) opened, (\d+) closed\)$')

# The monitors of each lane kind, primary first, as start-up reports them:
# (device, (left, top, right, bottom)). Xvfb puts every head at 0,0.
LAYOUTS = {
    'mon1': [(r'\\.\DISPLAY1', (0, 0, 1920, 1080))],
    'mon3': [(r'\\.\DISPLAY1', (0, 0, 1280, 1024)),
             (r'\\.\DISPLAY2', (0, 0, 800, 600)),
             (r'\\.\DISPLAY3', (0, 0, 640, 480))],
}
# The classes of the program's covering windows: the main one, the others.
PROGRAM_CLASSES = ('TalAppClass', 'TalChildClass')
# Start-up's first line.
OS_VERSION = re.compile(r'^\[main\.cpp, WinMain\(\), line \d+\] OS version \d+\.\d+$')
# Where a lane's prefix keeps DLL overrides for wipeguard.exe alone.
OVERRIDES = r'HKCU\Software\Wine\AppDefaults\wipeguard.exe\DllOverrides'

# The line start-up writes just before it starts the timers, with the period
# in ms as group 1: its time is the run's time 0.
TIMEOUT_LINE = re.compile(r'\] timeout in msec = (-?\d+)$')
# Wine takes a few hundred ms to take a process down after its last window,
# more on a loaded host: how much later than its period a run may end.
EXIT_SLACK = 1.5
# How late a window timer of the program, and the close it starts, may come
# on a loaded host, timed from the program's own trace lines: a few tenths of
# a second, well under the backstop's one-second grace, so a backstop that
# waits the grace where it should not is late by far more than this.
TIMER_LATE = 0.3


def timeout_line(ms):
    """The start-up line of a run whose period is ms."""
    return re.compile(r'\] timeout in msec = %d$' % ms)


def trace(func, message, file='main.cpp'):
    """The exact line that func of file traces with message, any line number;
    func may be a regex (r'\w+' for whichever function)."""
    return re.compile(r'^\[%s, %s\(\), line \d+\] %s$'
                      % (re.escape(file), func, re.escape(message)))


def window_lines(layout):
    """(file, function, message) of the lines start-up writes for the
    windows of layout (LAYOUTS), in their order."""
    (device, rect), secondaries = layout[0], layout[1:]
    lines = [('main.cpp', 'do_for_primary_monitor',
              'main window on device %s is (%d, %d) (%d, %d)' % ((device,) + rect))]
    for i, (device, rect) in enumerate(secondaries):
        lines.append(('main.cpp', 'do_for_each_secondary_monitor',
                      'child window[%d] on device %s is (%d, %d) (%d, %d)'
                      % ((i, device) + rect)))
    return lines


def dword(seconds):
    """(type, data) of a stored Timeout of seconds, as reg_get gives it."""
    return (REG_DWORD, seconds.to_bytes(4, 'little', signed=seconds < 0))


def sleep_until(moment):
    """Sleeps until time.monotonic() reaches moment (at once if it has)."""
    time.sleep(max(0.0, moment - time.monotonic()))


# ---- when the screen may show no count ----

# Wine's message trace with its times: every message dispatched to a
# window of the program, on the run's stderr.
SPY_ENV = {'WINEDEBUG': '-all,+timestamp,+message'}
# "2174.059:0134:trace:message:spy_enter_message (0x20056) L"TalAppWnd"
#  [0400] WM_USER dispatched  wp=00000000 lp=00000000", and its
# spy_exit_message "... [0400] WM_USER returned 00000001".
SPY_LINE = re.compile(r'^(\d+\.\d+):[0-9a-f]+:trace:message:spy_(enter|exit)_message\s+'
                      r'\(0x[0-9a-f]+\) L"([^"]*)"\s+\[([0-9a-f]{4})\] \S+ (dispatched|returned)')
REPAINT_MESSAGE = '0400'


def trace_clock():
    """Now, on the clock of the message trace's times: Wine's tick count
    runs on the host's raw monotonic clock, so a moment taken here and one
    read from the trace compare directly."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


def spy_messages(run):
    """(seconds on trace_clock, 'enter' or 'exit', window title, message
    number as 4 hex digits) of every message the trace shows our windows
    handling."""
    out = []
    for text in list(run.stderr):
        m = SPY_LINE.match(text)
        if m:
            out.append((float(m.group(1)), m.group(2), m.group(3), m.group(4)))
    return out


def repaint_rounds(run, windows):
    """[start, end] on trace_clock of each round of repaints in the run's
    message trace: start-up's, then one a tick, each from the dispatch of its
    first repaint to the return of its last. Every round repaints each of the
    run's windows once, so a round is the next windows repaints, however
    close a loaded host brings two rounds together."""
    rounds, entered = [], 0
    for at, kind, _title, msg in spy_messages(run):
        if msg != REPAINT_MESSAGE:
            continue
        if kind == 'enter':
            if entered % windows == 0:
                rounds.append([at, at])
            entered += 1
        elif rounds:
            rounds[-1][1] = at
    return rounds


def count_box(lane):
    """The pixels of the main window's count box at the top-left corner of
    the lane's primary monitor (3 * (W / 80) by H / 48), read straight from
    the X server. On three monitors the secondary windows' smaller boxes lie
    at the same corner, but the main window paints last at every tick, so
    its box is the one seen."""
    left, top, right, bottom = LAYOUTS[lane.kind][0][1]
    return lane.grab_corner(3 * ((right - left) // 80), (bottom - top) // 48).rows


def by_handle(wins):
    """The windows as {hwnd: window}: activation by a click reorders the
    covering windows among themselves, which is no change to them."""
    return {w['hwnd']: w for w in wins}


def started(run, timeout_ms, timeout=15):
    """Waits for the start-up line with the run's period; the timers start
    right after it, so the moment it arrives is the run's time 0."""
    run.wait_line(timeout_line(timeout_ms), timeout)
    return time.monotonic()


def seconds_to_exit(test, run, since, timeout):
    """Waits for the program to end by itself; exit code 0 is asserted. The
    seconds from since to the end."""
    code = run.wait_exit(timeout)
    took = time.monotonic() - since
    test.assertEqual(code, 0, 'exit code')
    return took


def assert_seconds(test, what, actual, low, high):
    """A measured time within low..high; prints the figure either way."""
    print('  %s: %.2f s (expected %.2f to %.2f s)' % (what, actual, low, high), file=sys.stderr)
    test.assertTrue(low <= actual <= high, '%s: expected %.2f to %.2f s, actual %.2f s'
                    % (what, low, high, actual))


def kill_process(proc, timeout=10):
    """Kills a helper process of ours that may still run, and waits a
    bounded time for it to go."""
    if proc.poll() is None:
        proc.kill()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass


def win_path(path):
    """The Windows name of a host file: Wine maps the host's / to Z:."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


class Line:
    """One string from the debugger stream: ms (time since start), text (the
    whole string), and, when it has the trace form, file, func, line (int)
    and message; for other strings those are None and message is the text."""

    def __init__(self, raw):
        m = TIMED_LINE.match(raw)
        self.ms, self.text = (int(m.group(1)), m.group(2)) if m else (None, raw)
        t = TRACE_FORM.match(self.text)
        if t:
            self.file, self.func, self.line, self.message = (
                t.group(1), t.group(2), int(t.group(3)), t.group(4))
        else:
            self.file = self.func = self.line = None
            self.message = self.text

    def __repr__(self):
        return '%8s %s' % ('' if self.ms is None else self.ms, self.text)


# ---- the program held still at a point of its own code ----

NM = 'i686-w64-mingw32-nm'
OBJDUMP = 'i686-w64-mingw32-objdump'


class Hit:
    """One stop at a breakpoint, as break_reader reports it: name, the
    performance counter read at the stop (seconds: on trace_clock, since
    Wine's counter runs on the host's raw monotonic clock), the thread, and
    args, the four stack words above the return address (a function's
    first arguments at its entry)."""

    LINE = re.compile(r'^break_reader: break (\S+) ms=\S+ counter=(\d+) hz=(\d+) '
                      r'thread=(\d+) args=([0-9a-f,]+)')

    def __init__(self, name, seconds, thread, args):
        self.name, self.seconds, self.thread, self.args = name, seconds, thread, args

    @classmethod
    def parse(cls, text):
        m = cls.LINE.match(text)
        if not m:
            return None
        return cls(m.group(1), int(m.group(2)) / int(m.group(3)), int(m.group(4)),
                   [int(a, 16) for a in m.group(5).split(',')])

    def __repr__(self):
        return '%s at %.3f (thread %d, args %s)' % (self.name, self.seconds, self.thread,
                                                  ','.join('%x' % a for a in self.args))


_code_points = {}


def code_points(exe=None):
    """Where a held run can stop in the built exe, as linked: {'paint':
    [paint_screen's entry], 'painted': [the return from each of its calls,
    in the window procedures], 'expiry': [timeout_expired's entry],
    'display_check': [follow_display's entry]}. Read
    from the exe's symbols and code with the toolchain's nm and objdump, so
    that they follow every build."""
    exe = exe or WIPEGUARD
    if exe in _code_points:
        return _code_points[exe]
    symbols = {}
    for line in subprocess.run([NM, exe], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == 'T':
            symbols[parts[2]] = int(parts[0], 16)

    def entry(needle):
        found = [name for name in symbols if needle in name]
        if len(found) != 1:
            raise AssertionError('%d functions named like %s in %s (is it stripped?)'
                                 % (len(found), needle, exe))
        return found[0], symbols[found[0]]

    paint_name, paint = entry('paint_screen')
    _, expiry = entry('timeout_expired')
    _, follow = entry('follow_display')
    code = subprocess.run([OBJDUMP, '-d', '--no-show-raw-insn', exe], check=True,
                          capture_output=True, text=True).stdout.splitlines()
    instructions = [l for l in code if re.match(r'^\s+[0-9a-f]+:\s', l)]
    painted = [int(after.split(':')[0], 16) for call, after in zip(instructions, instructions[1:])
               if re.search(r'\scall\s+%x <%s>' % (paint, re.escape(paint_name)), call)]
    if not painted:
        raise AssertionError('no call of %s in %s' % (paint_name, exe))
    _code_points[exe] = {'paint': [paint], 'painted': painted, 'expiry': [expiry],
                         'display_check': [follow]}
    return _code_points[exe]


def _matches(pattern, line):
    if isinstance(pattern, str):
        return pattern in line.text
    return pattern.search(line.text) is not None


class Run:
    """wipeguard.exe running under trace_reader.exe in a lane. Lines are read
    by a thread as they come; all waits take a timeout in seconds.

    A run started with holds (Lane.start_held) runs under break_reader,
    which stops the thread that reaches one of its holding breakpoints:
    on_hold(hit) is called then, from the reading thread, while that thread
    of the program stands still (the others go on), and it goes on once
    on_hold returns; at its other
    breakpoints (marks) it does not stop. The hits are in hits, each with
    the number of lines before it, not among the lines; what on_hold raised
    is in hold_errors, and wait_exit fails on it."""

    def __init__(self, lane, cmd, env, on_hold=None, held=()):
        self.lane = lane
        self.lines = []
        self.stderr = []
        self.hits = []
        self.hold_errors = []
        self._on_hold = on_hold
        self._held_names = set(held)
        self._cond = threading.Condition()
        self._proc = subprocess.Popen(cmd, env=env,
                                      stdin=subprocess.PIPE if on_hold else subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [
            threading.Thread(target=self._read, args=(self._proc.stdout, self.lines), daemon=True),
            threading.Thread(target=self._read, args=(self._proc.stderr, self.stderr), daemon=True)]
        for t in self._readers:
            t.start()

    def _read(self, stream, sink):
        for raw in iter(stream.readline, b''):
            # Latin-1 maps every byte to one character: nothing is lost.
            text = raw.decode('latin-1').rstrip('\n')
            if sink is self.lines and self._on_hold and self._held(text):
                continue
            with self._cond:
                sink.append(Line(text) if sink is self.lines else text)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def _held(self, text):
        """Takes a line of break_reader's own: a hit is handed to on_hold
        and then answered, which lets the program go on. False for the
        program's lines."""
        line = Line(text)
        if not line.text.startswith('break_reader: '):
            return False
        hit = Hit.parse(line.text)
        if hit is None:
            return True
        hit.after_lines = len(self.lines)
        if hit.name in self._held_names:
            try:
                self._on_hold(hit)
            except Exception as e:
                self.hold_errors.append('at %s: %r' % (hit, e))
            finally:
                try:
                    self._proc.stdin.write(b'\n')
                    self._proc.stdin.flush()
                except OSError:
                    pass
        with self._cond:
            self.hits.append(hit)
            self._cond.notify_all()
        return True

    def messages(self):
        with self._cond:
            return [l.message for l in self.lines]

    def transcript(self):
        with self._cond:
            out = ['  %r' % l for l in self.lines] or ['  (no lines)']
            out += ['  stderr: ' + s for s in self.stderr]
        return '\n'.join(out)

    def wait_line(self, pattern, timeout=10, start=0):
        """The first line from index start on that holds the text pattern, or
        that the compiled regex pattern finds something in."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    if _matches(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self._proc.poll() is not None and
                                 not any(t.is_alive() for t in self._readers)):
                    break
                self._cond.wait(min(left, 0.2))
        raise AssertionError('no line matching %r within %ss; lines so far:\n%s'
                             % (getattr(pattern, 'pattern', pattern), timeout, self.transcript()))

    def running(self):
        return self._proc.poll() is None

    def wait_exit(self, timeout=10):
        """The exit code of the program (trace_reader passes it on)."""
        try:
            code = self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError('still running after %ss; lines so far:\n%s'
                                 % (timeout, self.transcript())) from None
        for t in self._readers:
            t.join(5)
        if self.hold_errors:
            raise AssertionError('looks at the held program failed:\n  '
                                 + '\n  '.join(self.hold_errors))
        return code

    def kill(self):
        """Ends the run, if it still goes, and makes sure the program is gone
        from the lane too (ending the debugger ends the debuggee, but a test
        that failed may have left more than that)."""
        kill_process(self._proc)
        for t in self._readers:
            t.join(5)
        for stream in (self._proc.stdin, self._proc.stdout, self._proc.stderr):
            if stream is not None:
                stream.close()
        self.lane.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


class Lane:
    def __init__(self, kind):
        self.kind = kind
        self.id = lane_id(kind)
        try:
            with open(LANES_FILE) as f:
                lanes = json.load(f)
        except OSError as e:
            # An error, not a skip: a suite without its lanes must not pass.
            raise RuntimeError('no lanes (%s): start them with scripts/lanes.sh start BUILD_DIR'
                               % e) from None
        info = lanes[kind][self.id]
        self.display = info['display']
        self.prefix = info['prefix']
        self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.prefix,
                        WINEDEBUG='-all')
        self.hold_desktop()

    def hold_desktop(self, timeout=15):
        """Makes sure the lane has probe's desktop holder (scripts/lanes.sh
        starts one when probe.exe is built already). Without it, Wine's
        desktop process comes and goes, and whichever test process starts it
        again finds its pipes held open by it for seconds."""
        if self.probe('held')[0]['exists']:
            return
        # Its own session and no streams of ours: it outlives this test.
        subprocess.Popen(['wine', PROBE, 'hold'], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        deadline = time.monotonic() + timeout
        while not self.probe('held')[0]['exists']:
            if time.monotonic() > deadline:
                raise AssertionError('no desktop holder in lane %s-%d after %ss'
                                     % (self.kind, self.id, timeout))
            time.sleep(0.1)

    # ---- what this machine's helpers cost ----

    def probe_seconds(self, samples=5):
        """What one probe call takes in this lane: the median of a few,
        measured on first use. A Wine process start costs 0.05 s on one
        machine and 0.3 s on a loaded other, so a period that must hold a
        number of helper calls is sized from this, never from a constant."""
        if getattr(self, '_probe_seconds', None) is None:
            took = []
            for _ in range(samples):
                before = time.monotonic()
                self.probe('held')
                took.append(time.monotonic() - before)
            self._probe_seconds = statistics.median(took)
            print('  lane %s-%d: a probe call takes %.3f s (median of %d)'
                  % (self.kind, self.id, self._probe_seconds, samples), file=sys.stderr)
        return self._probe_seconds

    def period_for(self, calls, at_least):
        """Whole seconds of a period that holds calls probe calls with room
        to spare: three times their median each (a loaded host has spikes)
        and a second more, and never less than at_least."""
        return max(at_least, math.ceil(3 * calls * self.probe_seconds() + 1))

    # ---- processes ----

    def wine(self, *args, timeout=20):
        return subprocess.run(['wine'] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    def probe(self, *args, timeout=20, check=True):
        """probe.exe's answer as a list of objects (one per line)."""
        r = self.wine(PROBE, *args, timeout=timeout)
        out = r.stdout.decode('latin-1')
        if check and r.returncode != 0:
            raise AssertionError('probe %s failed (%d): %s %s'
                                 % (' '.join(args), r.returncode, out, r.stderr.decode('latin-1')))
        return [json.loads(l) for l in out.splitlines() if l.strip()]

    def start(self, args=(), raw_tail=None, env=None, stats=False, clean=True):
        """Starts wipeguard.exe with args (quoted for it) or with raw_tail as
        its exact command-line tail. clean=False leaves an earlier instance
        running (to test the second start)."""
        if clean:
            self.clear()
        cmd = ['wine', TRACE_READER, '-m'] + (['-s'] if stats else [])
        if raw_tail is not None:
            cmd += ['-c', raw_tail, win_path(WIPEGUARD)]
        else:
            cmd += [win_path(WIPEGUARD)] + list(args)
        full_env = dict(self.env, **(env or {}))
        return Run(self, cmd, full_env)

    def start_held(self, args, holds, on_hold, env=None, marks=None):
        """Starts wipeguard.exe with args under break_reader, held at holds
        ({name: [code address, as linked]}, see code_points); on_hold(hit)
        is called at every hit while the thread that reached it is held
        (see Run). The
        hits of marks (the same form) are noted without a stop."""
        self.clear()
        cmd = ['wine', BREAK_READER, '-m']
        for option, points in (('-p', holds), ('-b', marks or {})):
            for name, addresses in points.items():
                for address in addresses:
                    cmd += [option, '%s=%x' % (name, address)]
        cmd += [win_path(WIPEGUARD)] + list(args)
        return Run(self, cmd, dict(self.env, **(env or {})), on_hold, holds)

    def clear(self, timeout=10):
        """No wipeguard left in the lane: none running, no window, no mutex."""
        deadline = time.monotonic() + timeout
        while True:
            self.probe('kill', PROGRAM_NAME, check=False)
            if not self.windows() and not self.mutex_exists():
                return
            if time.monotonic() > deadline:
                raise AssertionError('wipeguard still in lane %s-%d after %ss: %s'
                                     % (self.kind, self.id, timeout, self.windows()))
            time.sleep(0.2)

    # ---- looking at the program ----

    def windows(self):
        """The program's windows: class, title, styles, place, visibility.
        Made without calls inside the program: under Wine a thread injected
        while the program paints can hang it (see probe's windows-plain)."""
        return self.probe('windows-plain')

    def windows_in_full(self):
        """windows() plus the class brush, cursor and icon, which only a call
        inside the program can read. Use it once the program is idle."""
        return self.probe('windows')

    def wait_windows(self, count, timeout=10):
        """Waits until count windows of the program are there and visible."""
        deadline = time.monotonic() + timeout
        while True:
            wins = self.windows()
            if len(wins) == count and all(w['visible'] for w in wins):
                return wins
            if time.monotonic() > deadline:
                raise AssertionError('wanted %d visible windows within %ss, have: %s'
                                     % (count, timeout, wins))
            time.sleep(0.1)

    def monitors(self):
        return self.probe('monitors')

    def mutex_exists(self):
        return self.probe('mutex')[0]['exists']

    def post(self, target, msg, wparam=0, lparam=0):
        return self.probe('post', str(target), str(msg), str(wparam), str(lparam))[0]

    def send(self, target, msg, wparam=0, lparam=0):
        return self.probe('send', str(target), str(msg), str(wparam), str(lparam))[0]

    # ---- the stored setting ----

    def reg_get(self):
        """(type, bytes) of the stored Timeout value, or None when absent."""
        r = self.probe('reg-get')[0]
        return None if 'absent' in r else (r['type'], bytes.fromhex(r['data']))

    def reg_set(self, type_, data):
        self.probe('reg-set', str(type_), data.hex() or '-')

    def reg_set_seconds(self, seconds):
        self.reg_set(*dword(seconds))

    def reg_delete_value(self):
        self.probe('reg-del')

    def reg_delete_key(self):
        self.probe('reg-del-key')

    # ---- the screen and real input ----

    def xdotool(self, *args, timeout=10):
        return subprocess.run(['xdotool'] + [str(a) for a in args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              check=True).stdout.decode()

    def screenshot(self, path):
        subprocess.run(['import', '-window', 'root', '-display', self.display, path],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=True)
        return path

    def grab_corner(self, width, height):
        """The screen's top-left width x height pixels, read straight from
        the X server: a few milliseconds, where a screenshot program takes tens of
        them, and hundreds on a loaded host."""
        return self.grab(0, 0, width, height)

    def grab(self, x, y, width, height):
        """The width x height pixels at x, y, read as grab_corner reads them."""
        if getattr(self, '_x', None) is None:
            self._x = XConnection(self.display)
        return self._x.grab(width, height, x, y)

    def grow_screen(self):
        """The grow layout's X screen from 1920x1080 to 2560x1080, as a
        person's xrandr would do it; returns once the server has made it."""
        self._xrandr('--fb', '2560x1080', '--output', 'screen', '--mode', '2560x1080')

    def shrink_screen(self):
        """The grow layout's X screen back to 1920x1080."""
        self._xrandr('--output', 'screen', '--mode', '1920x1080', '--fb', '1920x1080')

    def _xrandr(self, *args, timeout=20):
        subprocess.run(['xrandr'] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout, check=True)


class Screen:
    """A binary PPM (P6) screenshot, 8 or 16 bits a sample (ImageMagick's
    import gives 16 unless told -depth 8); pixel() gives 8-bit RGB."""

    def __init__(self, ppm):
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b'#':
                pos = ppm.index(b'\n', pos)
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b'P6' or fields[3] not in (b'255', b'65535'):
            raise ValueError('not a binary PPM of 8 or 16 bits: %r' % fields)
        self.width, self.height = int(fields[1]), int(fields[2])
        self._step = 1 if fields[3] == b'255' else 2
        self._data = ppm[pos + 1:]

    def pixel(self, x, y):
        # 16-bit samples are big-endian: the first byte is the 8-bit value.
        i = (y * self.width + x) * 3 * self._step
        return tuple(self._data[i:i + 3 * self._step:self._step])


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the colour masks.
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int),
                ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int),
                ('red_mask', ctypes.c_ulong), ('green_mask', ctypes.c_ulong),
                ('blue_mask', ctypes.c_ulong)]


class XConnection:
    """One connection to a lane's X server for quick small grabs."""

    _lib = None
    ALL_PLANES, Z_PIXMAP = ctypes.c_ulong(-1).value, 2

    def __init__(self, display):
        if XConnection._lib is None:
            lib = ctypes.CDLL('libX11.so.6')
            lib.XOpenDisplay.restype = ctypes.c_void_p
            lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            lib.XDefaultRootWindow.restype = ctypes.c_ulong
            lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            lib.XGetImage.restype = ctypes.POINTER(_XImage)
            lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            lib.XGetPixel.restype = ctypes.c_ulong
            lib.XGetPixel.argtypes = [ctypes.POINTER(_XImage), ctypes.c_int, ctypes.c_int]
            lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
            XConnection._lib = lib
        self._dpy = self._lib.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError('cannot open X display %s' % display)
        self._root = self._lib.XDefaultRootWindow(self._dpy)

    def grab(self, width, height, x=0, y=0):
        lib = self._lib
        image = lib.XGetImage(self._dpy, self._root, x, y, width, height,
                              self.ALL_PLANES, self.Z_PIXMAP)
        if not image:
            raise RuntimeError('XGetImage failed')
        try:
            im = image.contents
            shifts = [(m, (m & -m).bit_length() - 1)
                      for m in (im.red_mask, im.green_mask, im.blue_mask)]
            rows = []
            for y in range(height):
                row = []
                for x in range(width):
                    p = lib.XGetPixel(image, x, y)
                    row.append(tuple((p & m) >> s for m, s in shifts))
                rows.append(row)
        finally:
            lib.XDestroyImage(image)
        return Pixels(rows)


class Pixels:
    """Rows of (r, g, b), with Screen's pixel()."""

    def __init__(self, rows):
        self.rows = rows
        self.width, self.height = len(rows[0]) if rows else 0, len(rows)

    def pixel(self, x, y):
        return self.rows[y][x]


def stalled_reader(lane, args, stall, on_first_line=None, timeout=60):
    """Runs trace_reader -m with args in the lane, reads its output up to its
    first line, calls on_first_line(), then reads nothing for stall seconds,
    as a paused terminal would, and then everything to the end. Returns (exit
    code, the stdout lines as Line objects, stderr as text); each wait
    takes at most timeout seconds."""
    proc = subprocess.Popen(['wine', TRACE_READER, '-m'] + list(args), env=lane.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        head = b''
        deadline = time.monotonic() + timeout
        fd = proc.stdout.fileno()
        while b'\n' not in head:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError('no first line from %s within %ss' % (args, timeout))
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            head += chunk
        if on_first_line is not None:
            on_first_line()
        time.sleep(stall)
        out, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)
    text = (head + out).decode('latin-1')
    return proc.returncode, [Line(l) for l in text.splitlines()], err.decode('latin-1')


class OwnLane(Lane):
    """A lane that is not one of the test lanes: one that scripts/lanes.sh
    adds in a set of its own (add_lane), of a layout no test lane has."""

    def __init__(self, name, display, prefix):
        self.kind, self.id = name, 0
        self.display, self.prefix = display, prefix
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG='-all')
        self.hold_desktop()


def add_lane(build, lane_set, name, layout, log):
    """Asks scripts/lanes.sh for a lane: (OwnLane, its number of heads), or
    None when it would not come up; lanes.sh writes its story to log."""
    r = subprocess.run(['bash', LANES_SH, 'add', build, lane_set, '%s:%s' % (name, layout)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                       timeout=300)
    fields = r.stdout.decode().split()
    if r.returncode != 0 or len(fields) != 4:
        return None
    return OwnLane(name, fields[1], fields[2]), int(fields[3])


def stop_lane_set(build, lane_set, log):
    """Ends every lane of the set."""
    subprocess.run(['bash', LANES_SH, 'stop', build, lane_set], stdin=subprocess.DEVNULL,
                   stdout=log, stderr=log, timeout=120)


def lane_id(kind):
    """The lane ctest gave this test, or 0 when run outside ctest."""
    for i in range(int(os.environ.get('CTEST_RESOURCE_GROUP_COUNT', '0'))):
        spec = os.environ.get('CTEST_RESOURCE_GROUP_%d_%s' % (i, kind.upper()))
        if spec:
            fields = dict(f.split(':', 1) for f in spec.split(','))
            return int(fields['id'])
    return 0


class LaneTest(unittest.TestCase):
    """Base of the end-to-end test classes, which the lanes decorator makes.
    LANE names the lane kind. SETTING is the stored Timeout each test starts
    from: 'absent' (no key), a number of seconds, or None to leave it as it
    is."""

    LANE = None
    SETTING = 'absent'

    @classmethod
    def setUpClass(cls):
        cls.lane = Lane(cls.LANE)

    def setUp(self):
        self.lane.clear()
        if self.SETTING == 'absent':
            self.lane.reg_delete_key()
        elif self.SETTING is not None:
            self.lane.reg_set_seconds(self.SETTING)

    def start(self, *args, **kwargs):
        """lane.start, ended again when the test ends whatever happens."""
        run = self.lane.start(*args, **kwargs)
        self.addCleanup(run.kill)
        return run

    def start_and_time(self, seconds):
        """A run of -t seconds, and the moment its timers started (the line
        right before them arrives at once)."""
        run = self.start(['-t', str(seconds)])
        return run, started(run, seconds * 1000)

    def held_looks(self, seconds, windows, rounds, look, env=None):
        """A run of -t seconds on windows covering windows, held at the start
        of each of the ticks' repaint rounds named in rounds (1: the first
        tick's), where the screen shows what the round before drew:
        look() is called there while the program stands still. Runs to its
        end by itself; returns the run and {round: what look returned}."""
        paints, looks = [], {}

        def on_hold(hit):
            if hit.name != 'paint':
                return
            paints.append(hit)
            # Start-up paints every window once, then each tick does.
            done, at = divmod(len(paints) - 1, windows)
            if at == 0 and done in rounds:
                looks[done] = look()

        run = self.lane.start_held(['-t', str(seconds)], {'paint': code_points()['paint']},
                                   on_hold, env)
        self.addCleanup(run.kill)
        self.assertEqual(run.wait_exit(seconds + 30), 0, run.transcript())
        return run, looks

    def assert_ends_at(self, run, t0, seconds):
        """The run ends by itself with exit code 0, its period after t0: at
        most 0.3 s early (a timer that fires early, the line's way out) and
        EXIT_SLACK late."""
        code = run.wait_exit(seconds + 10)
        took = time.monotonic() - t0
        self.assertEqual(code, 0, run.transcript())
        self.assertTrue(seconds - 0.3 <= took <= seconds + EXIT_SLACK,
                        'the %d s run ended after %.2f s' % (seconds, took))

    def assert_lines_in_order(self, run, expected):
        """Every pattern of expected matches a line, each one after the line
        of the pattern before it; other lines may come in between."""
        at, found = 0, []
        for pattern in expected:
            for i in range(at, len(run.lines)):
                if _matches(pattern, run.lines[i]):
                    found.append(i)
                    at = i + 1
                    break
            else:
                self.fail('lines out of order or missing.\nexpected, in this order:\n%s\n'
                          'matched: %d of them\nactual:\n%s'
                          % ('\n'.join('  ' + getattr(p, 'pattern', p) for p in expected),
                             len(found), run.transcript()))
        return found

    def assert_trace(self, expected, actual):
        """actual (trace lines as text) is exactly expected: (file, function,
        message) of each line, any line number."""
        patterns = [re.compile(r'^\[%s, %s\(\), line \d+\] %s$'
                               % (re.escape(f), fn, re.escape(m))) for f, fn, m in expected]
        ok = len(patterns) == len(actual) and all(p.match(t) for p, t in zip(patterns, actual))
        if not ok:
            self.fail('trace differs\n  expected:\n%s\n  actual:\n%s'
                      % ('\n'.join('    [%s, %s(), line N] %s' % e for e in expected),
                         '\n'.join('    ' + t for t in actual) or '    (none)'))


# The lane kinds, and how the name of a test class on each one ends when a
# class runs on more than one.
LANE_KINDS = {'mon1': 'OneMonitor', 'mon3': 'ThreeMonitors'}


def lanes(*kinds):
    """Class decorator: the class's tests run on each lane kind named, each
    kind as one LaneTest class, which ctest runs as one test holding one lane
    of that kind (lane_tests.py lists them for CMake).

        @wg.lanes('mon1')            # the class itself, on one monitor
        class SingleInstance: ...

        @wg.lanes('mon1', 'mon3')    # CountdownOneMonitor, CountdownThreeMonitors
        class Countdown: ...

    With one kind the test class takes the class's own name; with several
    the class stays a plain base and each kind's class, named after it with
    LANE_KINDS' ending, is put beside it in its module."""
    unknown = [k for k in kinds if k not in LANE_KINDS]
    if not kinds or unknown:
        raise ValueError('lanes(%s): the kinds are %s' % (', '.join(kinds), ', '.join(LANE_KINDS)))

    def decorate(cls):
        made = []
        for kind in kinds:
            name = cls.__name__ + ('' if len(kinds) == 1 else LANE_KINDS[kind])
            made.append(type(name, (cls, LaneTest),
                             {'LANE': kind, '__module__': cls.__module__,
                              '__qualname__': name, '__doc__': cls.__doc__}))
        if len(made) == 1:
            return made[0]
        module = sys.modules[cls.__module__]
        for test_class in made:
            setattr(module, test_class.__name__, test_class)
        return cls
    return decorate


def lane_tests(module):
    """(class name, lane kind) of each lane test class that module defines."""
    return [(name, value.LANE) for name, value in sorted(vars(module).items())
            if isinstance(value, type) and issubclass(value, LaneTest) and value.LANE
            and value.__module__ == module.__name__]
