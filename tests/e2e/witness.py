"""witness.exe from the tests: another program's window that wipeguard
covers and that counts the input reaching it, a look at the foreground
window, the pointer and what window stands at a point, and a fast sampler of
screen pixels. See tests/e2e/witness.cpp for the tool itself."""

import json
import os
import subprocess
import threading
import time

import wg

WITNESS = os.environ.get('WG_WITNESS') or os.path.join(wg.BUILD, 'tests', 'e2e', 'witness.exe')

# GetCursorInfo's flag for a pointer on show.
CURSOR_SHOWING = 0x1
WM_COUNT_MOUSE = 0x0401
WM_COUNT_KEYBOARD = 0x0402
# What the watched window does to get in front when it is posted one of
# these (see witness.cpp).
THEFTS = {'foreground': 0x0403, 'foreground attached': 0x0404, 'topmost': 0x0405,
          'new topmost window': 0x0406, 'topmost across the edge': 0x0419}
WM_STEAL_EVERY = 0x0407
WM_REGISTER_HOT_KEYS = 0x0408
WM_LAST_KEY_TICK = 0x0409
WM_COUNT_BUTTONS = 0x040A
# The hot keys that WM_REGISTER_HOT_KEYS asks for, on the keys a dialog of
# wipeguard takes, as xdotool names them.
HOT_KEYS = ['7', 'Home', 'Up', 'Delete', 'shift+Tab', 'KP_5', 'space', 'Return', 'Escape']
# A fighter for the front's own abilities (see witness.cpp).
WM_RAISE_AND_TIME = 0x0414
WM_HOOK_KEYS = 0x0415
WM_HOOKED_KEYS = 0x0416
WM_HOOKED_MS = 0x0417
WM_FLOOD_EVENTS = 0x0418
WM_FIGHT_EVERY = 0x041A
WM_FIGHTS = 0x041B
WM_FIGHTS_ANSWERED = 0x041C
# The colour of the witness window, as the sampler writes it.
WITNESS_RED = 'C82828'


class _Tool:
    """witness.exe running in a lane; its JSON lines are read as they come."""

    def __init__(self, lane, args):
        self.lane = lane
        self.lines = []
        self._cond = threading.Condition()
        self._proc = subprocess.Popen(['wine', WITNESS] + [str(a) for a in args], env=lane.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self._proc.stdout.readline, b''):
            with self._cond:
                self.lines.append(json.loads(raw.decode('latin-1')))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_line(self, test, timeout, what):
        """The first line for which test(line) holds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if test(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or not self._reader.is_alive():
                    break
                self._cond.wait(min(left, 0.2))
            raise AssertionError('witness: no %s within %ss; lines: %s' % (what, timeout, self.lines))

    def wait_exit(self, timeout):
        try:
            code = self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError('witness still running after %ss' % timeout) from None
        self._reader.join(5)
        return code

    def kill(self):
        wg.kill_process(self._proc)
        self._reader.join(5)
        self._proc.stdout.close()


class Watcher(_Tool):
    """An ordinary top-level window over rect (left, top, right, bottom),
    the foreground window when it starts, counting the mouse and keyboard
    messages it gets. It ends by itself after seconds."""

    def __init__(self, lane, rect, seconds=60):
        super().__init__(lane, ['watch'] + list(rect) + [seconds])
        hello = self.wait_line(lambda l: 'hwnd' in l or 'error' in l, 20, 'window')
        if 'error' in hello:
            raise AssertionError('witness window not made: %s' % hello)
        self.hwnd = hello['hwnd']

    def counts(self):
        """(mouse, keyboard) messages so far."""
        return (self.lane.send(self.hwnd, WM_COUNT_MOUSE)['result'],
                self.lane.send(self.hwnd, WM_COUNT_KEYBOARD)['result'])

    def steal(self, how):
        """Gets in front one of the ways of THEFTS, now."""
        self.lane.post(self.hwnd, THEFTS[how])

    def raise_and_time(self, n, foreground_first=False):
        """Raises itself once (topmost, then the foreground, or the other way
        round), the n-th time, and returns how many ms after the raise
        another window stood over it again, on its own clock (None: none
        within 2 s)."""
        self.lane.post(self.hwnd, WM_RAISE_AND_TIME, 1 if foreground_first else 0)
        line = self.wait_line(lambda l: l.get('raised') == n, 30, 'raise %d timed' % n)
        return line['back_ms'] if line['back_ms'] >= 0 else None

    def hook_keys(self):
        """Puts in a low-level keyboard hook of its own, now."""
        self.lane.post(self.hwnd, WM_HOOK_KEYS)

    def hooked(self):
        """(keys its own hook has seen, ms since it went in or -1)."""
        return (self.lane.send(self.hwnd, WM_HOOKED_KEYS)['result'],
                self.lane.send(self.hwnd, WM_HOOKED_MS)['result'])

    def fight_every(self, ms):
        """From now on turns topmost and then takes the foreground every ms
        milliseconds; 0 stops it. Sent, not posted: once it returns the
        witness has taken it, so after a stop no raise comes later."""
        self.lane.send(self.hwnd, WM_FIGHT_EVERY, ms)

    def fights(self):
        """(raises made by fight_every so far, how many of them found
        another window over it again when the next came)."""
        return (self.lane.send(self.hwnd, WM_FIGHTS)['result'],
                self.lane.send(self.hwnd, WM_FIGHTS_ANSWERED)['result'])

    def flood_events(self, count):
        """Sends count window events as fast as it can; returns once sent."""
        self.lane.post(self.hwnd, WM_FLOOD_EVENTS, count)
        self.wait_line(lambda l: 'events_sent' in l, 60, 'the events sent')

    def steal_every(self, ms):
        """From now on takes the foreground and turns topmost every ms
        milliseconds (1 and up); 0 stops it. Sent, not posted: once it
        returns the witness has taken it, so after a stop no theft comes
        later (a posted stop waits behind the witness's next theft)."""
        self.lane.send(self.hwnd, WM_STEAL_EVERY, ms)

    def buttons(self):
        """Of the mouse messages, those a click leaves (presses, releases,
        double clicks, the activation), not those of a pointer passing."""
        return self.lane.send(self.hwnd, WM_COUNT_BUTTONS)['result']

    def register_hot_keys(self):
        """Registers HOT_KEYS as its hot keys; how many it got."""
        return self.lane.send(self.hwnd, WM_REGISTER_HOT_KEYS)['result']

    def last_key_seconds(self):
        """When the key of the last keyboard message that reached it was
        typed, in seconds on the clock of Wine's +timestamp trace; None
        before the first."""
        tick = self.lane.send(self.hwnd, WM_LAST_KEY_TICK)['result']
        return tick / 1000.0 if tick else None

    def wait_counts(self, test, timeout=5):
        """The counts once test(mouse, keyboard) holds, or the last ones
        read when it still does not after timeout s: input given by xdotool
        reaches the window a little later."""
        deadline = time.monotonic() + timeout
        while True:
            counts = self.counts()
            if test(*counts) or time.monotonic() > deadline:
                return counts
            time.sleep(0.1)

    def close(self, timeout=10):
        """Ends it; its last line: counts and the first messages counted."""
        self.lane.post(self.hwnd, 'WM_CLOSE')
        code = self.wait_exit(timeout)
        last = self.lines[-1]
        if code != 0 or 'mouse' not in last:
            raise AssertionError('witness ended badly (%s): %s' % (code, self.lines))
        return last


class Sampler(_Tool):
    """Reads the colours at points off the screen for ms milliseconds and
    keeps every change; started, it waits until the first read is done."""

    def __init__(self, lane, ms, points):
        self.points = list(points)
        super().__init__(lane, ['sample', ms] + [c for p in self.points for c in p])
        self.ms = ms
        self.wait_line(lambda l: 'sampling' in l or 'error' in l, 20, 'start of sampling')

    def wait_colours(self, test, timeout, what):
        """The first sample, as {point: 'RRGGBB'}, for which test holds."""
        line = self.wait_line(lambda l: 'pixels' in l and test(self._as_dict(l)), timeout, what)
        return line['ms'], self._as_dict(line)

    def samples(self, timeout=None):
        """Every change, once the sampling is over: [(ms, {point: colour})]."""
        self.wait_exit(timeout or self.ms / 1000 + 20)
        return [(l['ms'], self._as_dict(l)) for l in self.lines if 'pixels' in l]

    def stop(self):
        """Ends the sampling now; every change it wrote until then, as
        samples() gives them (each is written as it is seen)."""
        self.kill()
        return [(l['ms'], self._as_dict(l)) for l in self.lines if 'pixels' in l]

    def _as_dict(self, line):
        return dict(zip(self.points, line['pixels']))


def look(lane, points=()):
    """The foreground window, the focus in its thread, the pointer's state
    and the top-level window at each point: {'foreground': {...},
    'focus': {...}, 'focus_id': N, 'cursor_flags': N, 'at': [...]}."""
    args = [str(c) for p in points for c in p] or ['0', '0']
    r = lane.wine(WITNESS, 'look', *args)
    if r.returncode != 0:
        raise AssertionError('witness look failed: %s' % r.stdout.decode('latin-1'))
    return json.loads(r.stdout.decode('latin-1'))
