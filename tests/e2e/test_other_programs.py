"""Another program that wants to be in front while the screens are covered.

witness.exe's window (another program's, at 100,100-500,400, up and in the
foreground before wipeguard starts) gets in front a moment into the run:
it takes the foreground (plainly, or attached to the foreground thread's
input first), turns topmost without activating, opens a new topmost window
and activates it, or takes the foreground and turns topmost every 500 ms.
Then a person types and clicks through the X server: keys, a click on the
other program's window, keys, a click on the cover, keys. Nothing reaches
the other program; the covering windows are in front again and wipeguard
has the foreground; the run ends on time with its normal trace.

The other program may also take the foreground and turn topmost every
millisecond from before wipeguard is launched while the person types from
the launch on: what was typed before the first cover was shown (the
program's own WM_SHOWWINDOW in Wine's message trace) may reach it, no key
typed after.

Keys with a meaning to the system (the Windows key, Alt+Tab, Ctrl+Esc,
Alt+Esc, the menu key) typed while the other program keeps taking the
focus reach nothing either. And with all of that kept out, a command's
dialog still takes real keys and a real click on its OK button; when the
other program takes the focus from the dialog, the focus comes back to the
dialog. Alt, Ctrl or Shift held while the other program takes the focus
and released once the dialog has it back leaves the keys typed next as
they are without it. With hot keys of the other program's own on the keys
the dialog takes, none fires, and the keys still edit the field and press
the buttons. Clicks on the dialog where the other program's window, turning
topmost every millisecond, stands above it reach that window none of the
times.
"""

import re
import sys
import threading
import time
import unittest

import wg
import witness
from dialogs import (SECONDS_FIELD, TIMER_SETUP, current_dialog, fields, open_dialog,
                     real_keys, type_seconds, type_seconds_and_click_ok, wait_field,
                     wait_no_dialog)
from wg import LAYOUTS, OS_VERSION, PROGRAM_CLASSES, started, window_lines

OTHER = (100, 100, 500, 400)
ON_OTHER = (300, 250)
ON_COVER = (1500, 800)
# On the witness's window across the screen's right edge (its 'topmost
# across the edge'), on the part that lies on the screen.
ON_EDGE = (1870, 450)

# The person's input, in order, as xdotool arguments.
INPUT = [['key', '--delay', '30', 'a', 'b', 'c'],
         ['mousemove', ON_OTHER[0], ON_OTHER[1], 'click', '1'],
         ['key', '--delay', '30', 'd', 'e'],
         ['mousemove', ON_COVER[0], ON_COVER[1], 'click', '1'],
         ['key', '--delay', '30', 'x', 'y', 'z']]

SYSTEM_KEYS = ['super', 'alt+Tab', 'ctrl+Escape', 'alt+Escape', 'Menu', 'Super_R',
               'alt+shift+Tab', 'ctrl+shift+Escape', 'alt+F4']

# How long the covering windows and the foreground may take to come back
# after a theft: at once where the system tells of it, within a second where
# it does not (a window that only turns topmost, under Wine); a loaded host
# adds to it, and each of our looks is a Wine process start of its own.
BACK_WITHIN = 3.0

# Timer Setup's label, and how many clicks are made on the dialog under the
# other program's window.
LABEL = 402
CLICKS = 40


def normal_trace(seconds):
    """(file, function, message) of every line of a normal run on one
    monitor from no stored setting."""
    return ([('main.cpp', 'do_for_primary_monitor', m) for _, _, m in window_lines(LAYOUTS['mon1'])]
            + [('registry.cpp', 'get_setup', 'RegOpenKeyEx error 2'),
               ('main.cpp', 'WinMain', 'get setup failed'),
               ('main.cpp', 'WinMain', 'timeout in msec = %d' % (seconds * 1000))])


class OtherProgram:
    """What every case shares: the witness under the run, the run, the
    checks of its end."""

    def setUp(self):
        super().setUp()
        self.below = witness.Watcher(self.lane, OTHER, 90)
        self.addCleanup(self.below.kill)

    def look(self):
        return witness.look(self.lane, [ON_OTHER, ON_COVER, ON_EDGE])

    def start_covered(self, seconds):
        run, t0 = self.start_and_time(seconds)
        self.lane.wait_windows(1)
        self.wait_in_front('start')
        return run, t0

    def wait_in_front(self, what):
        """The foreground and both points are ours again, within BACK_WITHIN
        or the time a few looks take in this lane, whichever is longer."""
        allowed = max(BACK_WITHIN, 0.5 + 3 * self.lane.probe_seconds())
        deadline = time.monotonic() + allowed
        while True:
            seen = self.look()
            if (seen['foreground']['class'] in PROGRAM_CLASSES and
                    all(at['class'] in PROGRAM_CLASSES for at in seen['at'])):
                return
            if time.monotonic() > deadline:
                self.fail('%s: not in front again within %.1f s: %s' % (what, allowed, seen))
            time.sleep(0.1)

    def assert_normal_end(self, run, t0, seconds):
        self.assert_ends_at(run, t0, seconds)
        self.assertRegex(run.lines[0].text, OS_VERSION)
        expected = normal_trace(seconds)
        actual = [l for l in run.lines[1:]]
        self.assertEqual(len(actual), len(expected), run.transcript())
        for (file, func, message), line in zip(expected, actual):
            self.assertEqual((line.file, line.func, line.message), (file, func, message),
                             run.transcript())


# The table of thefts: (what the other program does, how often it repeats
# it in ms or None for once, and from when: 'run' a moment into the run,
# with the person's INPUT after it, or 'launch' from before wipeguard
# starts, with keys typed from its start on). Its rows are shared out
# between lanes so that each part fits a test's time on a slow host.
THEFTS = [('foreground', None, 'run'), ('foreground attached', None, 'run'),
          ('topmost', None, 'run'), ('new topmost window', None, 'run'),
          ('topmost across the edge', None, 'run'),
          ('foreground and topmost every 500 ms', 500, 'run'),
          ('foreground and topmost every 1 ms from before the launch', 1, 'launch')]

# Wine's trace of the messages our windows get, with its times: the first
# covering window's WM_SHOWWINDOW is the moment it is shown, as the program
# itself does it, not as a look at the screen finds it.
SHOW_TRACE_ENV = {'WINEDEBUG': '-all,+timestamp,+message'}
FIRST_SHOW = re.compile(r'^(\d+\.\d+):[0-9a-f]+:trace:message:spy_enter_message\s+'
                        r'\(0x[0-9a-f]+\) L"TalAppWnd"\s+\[0018\] WM_SHOWWINDOW')
# Typed from the launch on, in rounds of these, until a while after the
# cover is shown.
LAUNCH_KEYS = list('abcdefghij')
TYPING_AFTER_SHOWN = 0.5


def first_show(run, timeout=10):
    """When the first covering window was shown, in seconds on Wine's tick
    clock, or None when the trace shows none within timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        for text in list(run.stderr):
            m = FIRST_SHOW.match(text)
            if m:
                return float(m.group(1))
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


class Thefts(OtherProgram):
    """Each case of CASES: the theft and the person's input; nothing may
    reach the other program, wipeguard is in front again, the run ends on
    time with its normal trace."""

    CASES = ()

    def test_thefts(self):
        """Nothing reaches the program that got in front."""
        seconds = self.lane.period_for(20, at_least=10)
        for how, every, when in self.CASES:
            with self.subTest(how):
                self.lane.clear()
                self.lane.reg_delete_key()
                if when == 'launch':
                    run, t0 = self.theft_from_launch(how, every, seconds)
                else:
                    run, t0 = self.theft_in_the_run(how, every, seconds)
                if every:
                    self.below.steal_every(0)
                self.wait_in_front(how)
                self.assertLess(time.monotonic() - t0, seconds - 0.5,
                                'the case took too long for the run')
                self.assert_normal_end(run, t0, seconds)
                run.kill()

    def theft_in_the_run(self, how, every, seconds):
        run, t0 = self.start_covered(seconds)
        before = self.below.counts()
        if every:
            self.below.steal_every(every)
        else:
            self.below.steal(how)
            self.wait_in_front(how)
        counts0 = self.below.counts()
        for words in INPUT:
            self.lane.xdotool(*words)
        time.sleep(0.5)
        counts1 = self.below.counts()
        print('  %s: (mouse, keyboard) %s before the theft, %s before the input, '
              '%s after it' % (how, before, counts0, counts1), file=sys.stderr)
        self.assertEqual(counts1, counts0, '%s: (mouse, keyboard) messages that reached '
                         'the other program' % how)
        return run, t0

    def theft_from_launch(self, how, every, seconds):
        """The other program takes the front from before the launch and the
        person types from the launch on: what was typed before the cover
        was shown may reach it, nothing after."""
        self.below.steal_every(every)
        typing = {'until': None, 'rounds': 0}

        def type_keys():
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and (typing['until'] is None or
                                                   wg.trace_clock() < typing['until']):
                self.lane.xdotool('key', '--delay', '10', *LAUNCH_KEYS)
                typing['rounds'] += 1

        typist = threading.Thread(target=type_keys, daemon=True)
        typist.start()
        run = self.start(['-t', str(seconds)], env=SHOW_TRACE_ENV)
        t0 = started(run, seconds * 1000)
        shown = first_show(run)
        self.assertIsNotNone(shown, 'no WM_SHOWWINDOW in the trace:\n%s' % run.transcript())
        typing['until'] = shown + TYPING_AFTER_SHOWN
        typist.join(40)
        self.assertFalse(typist.is_alive(), 'the typing did not end')
        time.sleep(0.5)
        last = self.below.last_key_seconds()
        print('  %s: %s keyboard messages reached it, the last typed %s s after the cover '
              'was shown' % (how, self.below.counts()[1],
                         None if last is None else '%.3f' % (last - shown)), file=sys.stderr)
        if last is not None:
            self.assertLess(last, shown, 'a key typed %.3f s after the cover was shown reached '
                            'the other program' % (last - shown))
        return run, t0


@wg.lanes('mon1')
class TakingTheForeground(Thefts):
    CASES = THEFTS[:2]


@wg.lanes('mon1')
class GettingAbove(Thefts):
    CASES = THEFTS[2:6]


@wg.lanes('mon1')
class FromTheLaunch(Thefts):
    CASES = THEFTS[6:]


# ---- A program that fights for the front ----------------------------------

# How many of the raises of a fight every 10 ms must find the covers over
# the witness again by its next.  With no answer to the system's events,
# only the check a second apart brings them back, and it answers at most
# one raise a check whatever the load: 3 of 368 raises in a fight of 4 s.
# With the answers: about 99 % of the raises under Wine on a quiet host,
# 86 % amid the whole suite, 47 % on two cores with busy loops while other
# suites share the machine, where our answer does not always get a
# processor within the 10 ms.  So the answers must come to many times what
# the checks of the fight's own span could make, which no load can reach
# without them.  And how soon the covers must be back after a single raise
# (Wine tells us at once of the foreground taken; see the README).
ANSWERS_PER_CHECK_AT_LEAST = 5
BACK_AFTER_RAISE_MS = 50
RAISES = 7
# (how, whether it takes the foreground before it turns topmost).
SINGLE_RAISES = [('topmost, then the foreground', False),
                 ('the foreground, then topmost', True)]


def witness_visible(pixels):
    """Whether a grab of the point on the witness shows its colour."""
    return '%02X%02X%02X' % pixels.pixel(0, 0) == witness.WITNESS_RED


@wg.lanes('mon1')
class Fights(OtherProgram):
    """The witness raises itself again and again, raises itself once and
    times the answer, or puts in a keyboard hook of its own: the covers
    stay on top, come back at once, and its hook sees nothing."""

    def test_reraising_every_10_ms(self):
        """It turns topmost and then takes the foreground every 10 ms for
        the run: when it comes to raise itself again, it finds the covers
        over it in most of its raises.  How much of the time they are on
        top is printed, from the window the system finds at its place and
        from the screen, not judged: while the witness fights, the answer
        takes a few ms of each 10, and the X screen lags the z-order a few
        ms more.  (Wine says nothing of a raise alone, nor of one made
        after the foreground was taken: the look that follows each answer,
        or the check a second apart, finds those.)"""
        seconds = self.lane.period_for(40, at_least=10)
        run, t0 = self.start_covered(seconds)
        fight_began = time.monotonic()
        self.below.fight_every(10)
        looks, pixels = [], []
        until = t0 + seconds - 2
        while time.monotonic() < until and len(looks) < 40:
            looks.append(witness.look(self.lane, [ON_OTHER])['at'][0]['class'] in PROGRAM_CLASSES)
            pixels.append(witness_visible(self.lane.grab(ON_OTHER[0], ON_OTHER[1], 1, 1)))
        self.below.fight_every(0)
        # Both calls return once the witness has taken them, so the fight
        # lay within this span, and so did the checks a second apart.
        fought = time.monotonic() - fight_began
        checks = int(fought) + 1
        raises, answered = self.below.fights()
        print('  %d of %d raises answered before the next in %.1f s; the covers on top in %d '
              'of %d looks, the witness on the screen in %d of %d grabs'
              % (answered, raises, fought, looks.count(True), len(looks), pixels.count(True),
                 len(pixels)), file=sys.stderr)
        self.assertGreaterEqual(raises, 100, 'too few raises in the run')
        self.assertGreaterEqual(answered, ANSWERS_PER_CHECK_AT_LEAST * checks,
                                '%d of %d raises answered in %.1f s, where the check a second '
                                'apart answers up to %d' % (answered, raises, fought, checks))
        self.wait_in_front('after the fight')
        self.assert_normal_end(run, t0, seconds)

    def test_single_raise(self):
        """After each single raise the covers stand over it again within
        50 ms, on the witness's own clock (the median of the raises: one
        raise may meet a host that gives us no processor for a while),
        whichever it does first, turn topmost or take the foreground."""
        seconds = self.lane.period_for(6 * RAISES, at_least=10)
        run, t0 = self.start_covered(seconds)
        raised = 0
        for how, foreground_first in SINGLE_RAISES:
            with self.subTest(how):
                times = []
                for _ in range(RAISES):
                    raised += 1
                    times.append(self.below.raise_and_time(raised, foreground_first))
                    self.wait_in_front('%s, raise %d' % (how, raised))
                print('  %s: back after each raise (ms): %s' % (how, times), file=sys.stderr)
                answered = sorted(t for t in times if t is not None)
                self.assertGreater(len(answered), RAISES // 2,
                                   'the covers did not come back: %s' % times)
                median = (answered[len(answered) // 2] if len(answered) == RAISES
                          else max(answered))
                self.assertLessEqual(median, BACK_AFTER_RAISE_MS, 'back after %s ms' % times)
        self.assert_normal_end(run, t0, seconds)

    def test_own_hook_sees_nothing(self):
        """A low-level keyboard hook it puts in during the run sees no key
        typed 1.5 s after it went in."""
        seconds = self.lane.period_for(10, at_least=8)
        run, t0 = self.start_covered(seconds)
        counts0 = self.below.counts()
        self.below.hook_keys()
        deadline = time.monotonic() + 10
        while self.below.hooked()[1] < 1500:
            self.assertLess(time.monotonic(), deadline, 'its hook did not go in')
            time.sleep(0.1)
        self.lane.xdotool('key', '--delay', '30', 'a', 'b', 'c', 'F5', 'Return')
        time.sleep(0.5)
        keys, since = self.below.hooked()
        print('  its hook saw %d keys, %d ms after it went in' % (keys, since), file=sys.stderr)
        self.assertEqual(keys, 0, 'keys seen by its hook')
        self.assertEqual(self.below.counts(), counts0, 'input reached its window')
        self.assert_normal_end(run, t0, seconds)


@wg.lanes('mon1')
class SystemKeys(OtherProgram):
    def test_system_keys(self):
        """System keys typed while another program has the focus reach
        nothing."""
        seconds = self.lane.period_for(10, at_least=8)
        run, t0 = self.start_covered(seconds)
        # It takes the focus back every 100 ms, so it has it through most of
        # the typing: whatever the hooks let through would go to it.
        self.below.steal_every(100)
        time.sleep(0.3)
        counts0 = self.below.counts()
        focused = self.look()['foreground']
        self.lane.xdotool('key', '--delay', '60', *SYSTEM_KEYS)
        time.sleep(0.5)
        counts1 = self.below.counts()
        self.below.steal_every(0)
        print('  the foreground before the keys: %s' % focused, file=sys.stderr)
        self.assertEqual(counts1, counts0, '(mouse, keyboard) messages that reached the other '
                         'program')
        self.assertTrue(run.running(), run.transcript())
        self.assertEqual(len(self.lane.windows()), 1, 'the windows changed')
        self.wait_in_front('after the system keys')
        self.assert_normal_end(run, t0, seconds)


@wg.lanes('mon1')
class DialogWithHooks(OtherProgram):
    SETTING = 30

    def run_with_dialog(self, seconds):
        """A run of the given period with Timer Setup open and the pointer
        parked on the cover away from the other program's window (while a
        dialog is up pointer moves pass, and the system tells the window
        that comes to lie under a pointer standing still that it is
        there). Returns the run, the other program's counts before the
        dialog, and the dialog."""
        run = self.start(['-t', str(seconds)])
        started(run, seconds * 1000)
        self.lane.wait_windows(1)
        self.lane.xdotool('mousemove', ON_COVER[0], ON_COVER[1])
        counts0 = self.below.counts()
        return run, counts0, open_dialog(self.lane, 210, TIMER_SETUP)

    def end_run(self, run):
        """The run is still going, and ends by the main window's close."""
        self.assertTrue(run.running())
        self.lane.post('main', 'WM_CLOSE')
        self.assertEqual(run.wait_exit(10), 0)

    def test_real_keys_and_click(self):
        """The Timer Setup dialog takes real keys and a real click on OK."""
        # Long enough to hold the calls before the dialog opens, which
        # pauses the count.
        run, counts0, dlg = self.run_with_dialog(self.lane.period_for(6, at_least=5))

        # The other program takes the focus from the dialog again and again
        # while keys are typed: they reach neither.  None is a key the dialog
        # takes, so whoever has the focus at each of them, the field keeps
        # its text (a key the dialog takes, Escape say, may land in one of
        # the moments the dialog has the focus back, and is then its own).
        self.below.steal_every(100)
        time.sleep(0.3)
        self.lane.xdotool('key', '--delay', '60', 'a', 'b', 'c', 'F1', 'alt+F4', 'ctrl+Escape')
        self.below.steal_every(0)
        self.assertEqual(self.below.counts(), counts0, 'input reached the other program')
        now = current_dialog(self.lane)
        self.assertIsNotNone(now, 'the dialog ended')
        self.assertEqual(fields(dlg)[SECONDS_FIELD], fields(now)[SECONDS_FIELD],
                         'keys reached the dialog')
        # The foreground goes back to the dialog, not to the window under it,
        # with the focus in its field again, and the dialog is above the
        # other program's window again where its OK button lies (the
        # pointer about to move there shows itself to whatever window is on
        # top).
        ok = [c for c in dlg['controls'] if c['id'] == 1][0]['rect']
        ok_middle = ((ok[0] + ok[2]) // 2, (ok[1] + ok[3]) // 2)
        deadline = time.monotonic() + BACK_WITHIN
        while True:
            seen = witness.look(self.lane, [ok_middle])
            if (seen['foreground']['title'] == TIMER_SETUP and
                    seen['focus_id'] == SECONDS_FIELD and seen['at'][0]['title'] == TIMER_SETUP):
                break
            self.assertLess(time.monotonic(), deadline, 'the dialog did not come back to the '
                            'front: %s' % seen)
            time.sleep(0.1)

        # Whatever the field shows now, it is emptied and given a new value
        # with real keys, and OK is clicked with the real pointer.
        type_seconds_and_click_ok(self.lane, dlg, '9')
        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 202)['result'], 1)
        self.assertEqual(self.lane.reg_get(), wg.dword(9))
        self.assertEqual(self.below.counts(), counts0, 'input reached the other program')
        self.end_run(run)

    def test_modifier_held_while_the_focus_moves(self):
        """A modifier held while the other program takes the focus, then
        released once the dialog has it back: Wine marks the held key down
        in the system's key state as the focus moves, and the system keeps
        it so after its release, which wipeguard kept from it. The keys
        typed after it still do in the dialog what they do without it."""
        run, counts0, dlg = self.run_with_dialog(self.lane.period_for(12, at_least=10))
        for modifier, digit in (('alt', '4'), ('ctrl', '5'), ('shift', '6')):
            with self.subTest(modifier):
                self.lane.xdotool('keydown', modifier)
                try:
                    self.steal_until_system_holds(modifier)
                    self.wait_dialog_back(dlg)
                finally:
                    self.lane.xdotool('keyup', modifier)
                type_seconds(self.lane, digit)
        self.assertEqual(self.below.counts(), counts0, 'input reached the other program')
        self.end_run(run)

    def steal_until_system_holds(self, modifier, timeout=10):
        """The other program takes the focus until the system's key state
        has the held modifier down: the focus has moved while it was held.
        A theft that wipeguard undoes before the X focus has moved leaves
        the key state as it was, so on a busy host one may not be enough;
        each theft is sent, so it is done on return."""
        deadline = time.monotonic() + timeout
        while True:
            self.lane.send(self.below.hwnd, witness.THEFTS['foreground'])
            look_until = min(deadline, time.monotonic() + 1)
            while time.monotonic() < look_until:
                if self.lane.probe('modifiers')[0][modifier]:
                    return
                time.sleep(0.1)
            self.assertLess(time.monotonic(), deadline, 'the system never saw %s held' % modifier)

    def wait_dialog_back(self, dlg):
        """Until the dialog is the foreground window again, its focus in
        its field."""
        deadline = time.monotonic() + BACK_WITHIN
        while True:
            seen = witness.look(self.lane, [ON_COVER])
            if seen['foreground']['title'] == TIMER_SETUP and seen['focus_id'] == SECONDS_FIELD:
                return
            self.assertLess(time.monotonic(), deadline, 'the dialog did not come back to the '
                            'front: %s' % seen)
            time.sleep(0.1)

    def test_clicks_under_a_window_raised_every_ms(self):
        """The other program's window stands over the dialog and turns
        topmost and takes the foreground every millisecond while the person
        clicks the dialog where it lies under that window: no click reaches
        it, since wipeguard hands the dialog its clicks itself."""
        run, _, dlg = self.run_with_dialog(self.lane.period_for(6, at_least=5))
        # The dialog's own face between its label and its OK button, which a
        # click presses nothing on, where the other program's window covers
        # the dialog.
        rect = {c['id']: c['rect'] for c in dlg['controls']}
        at = ((rect[LABEL][0] + rect[LABEL][2]) // 2, (rect[LABEL][3] + rect[1][1]) // 2)
        self.assertTrue(OTHER[0] < at[0] < OTHER[2] and OTHER[1] < at[1] < OTHER[3] and
                        rect[LABEL][3] < at[1] < rect[1][1],
                        'no point of the dialog between %s and %s under the other window %s'
                        % (rect[LABEL], rect[1], OTHER))
        self.lane.xdotool('mousemove', at[0], at[1])
        buttons0 = self.below.buttons()
        self.below.steal_every(1)
        time.sleep(0.3)
        self.lane.xdotool('click', '--repeat', str(CLICKS), '--delay', '20', '1')
        time.sleep(0.3)
        buttons1 = self.below.buttons()
        self.below.steal_every(0)
        self.assertEqual(buttons1, buttons0, 'click messages that reached the window above the '
                         'dialog, of %d clicks' % CLICKS)
        self.assertIsNotNone(current_dialog(self.lane), 'the dialog ended')
        self.end_run(run)

    def test_hot_keys_on_the_dialog_keys(self):
        """Another program holds hot keys on the keys the dialog takes: none
        fires, and the keys do in the dialog what a person expects."""
        self.assertEqual(self.below.register_hot_keys(), len(witness.HOT_KEYS))
        run, counts0, _ = self.run_with_dialog(self.lane.period_for(6, at_least=5))
        # The field emptied, 7 typed, then 5 on the number pad before it
        # (Home; Up stays there), the 7 deleted again and 3 typed: 53.
        real_keys(self.lane, TIMER_SETUP, 'End', *(['BackSpace'] * 8), '7', 'Home', 'Up',
                  'KP_5', 'Delete', '3')
        wait_field(self.lane, SECONDS_FIELD, '53')
        # Back past Cancel to OK, and Space presses it.
        real_keys(self.lane, TIMER_SETUP, 'shift+Tab', 'shift+Tab', 'space')
        wait_no_dialog(self.lane)
        # Escape cancels, Enter presses OK.
        for key in ('Escape', 'Return'):
            open_dialog(self.lane, 210, TIMER_SETUP)
            real_keys(self.lane, TIMER_SETUP, key)
            wait_no_dialog(self.lane)

        self.assertEqual(self.lane.send('main', 'WM_COMMAND', 202)['result'], 1)
        self.assertEqual(self.lane.reg_get(), wg.dword(53))
        self.assertEqual(self.below.counts(), counts0, '(mouse, keyboard) messages, hot keys '
                         'among them, that reached the other program')
        self.end_run(run)


if __name__ == '__main__':
    unittest.main()
