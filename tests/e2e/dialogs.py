"""The program's two dialogs as another program sees them, for the tests and
the stress suite: open one with a posted WM_COMMAND (posted, since a sent
one would hold the sender until the dialog ends), find it, read and set its
fields, end it one of the ways a person or the dialog manager ends it.
A wait that runs out fails with an AssertionError."""

import re
import subprocess
import time

import witness

IDOK, IDCANCEL = 1, 2
TIMER_SETUP, ABOUT = 'Timer Setup', 'About TAL Glintor'
SECONDS_FIELD = 404
# (command, title, the button that ends it: Timer Setup's Cancel, About's Close).
COMMANDS = [(210, TIMER_SETUP, IDCANCEL), (220, ABOUT, IDOK)]


def current_dialog(lane):
    """The visible dialog owned by the main window, or None."""
    answer = lane.probe('dialog', check=False)
    return None if not answer or 'error' in answer[0] else answer[0]


def wait_dialog(lane, title, timeout=10):
    """The dialog once it is up; another dialog open instead is a failure."""
    deadline = time.monotonic() + timeout
    while True:
        dlg = current_dialog(lane)
        if dlg:
            if dlg['title'] != title:
                raise AssertionError('dialog %r open, wanted %r' % (dlg['title'], title))
            return dlg
        if time.monotonic() > deadline:
            raise AssertionError('no dialog %r within %ss' % (title, timeout))
        time.sleep(0.05)


def wait_no_dialog(lane, timeout=5):
    deadline = time.monotonic() + timeout
    while current_dialog(lane):
        if time.monotonic() > deadline:
            raise AssertionError('the dialog is still open after %ss' % timeout)
        time.sleep(0.05)


def open_dialog(lane, command, title, timeout=10):
    lane.post('main', 'WM_COMMAND', command)
    return wait_dialog(lane, title, timeout)


def fields(dlg):
    return {c['id']: (c['class'], c['text']) for c in dlg['controls']}


def wait_field(lane, ident, text, timeout=5):
    """Waits until the control shows text (typed keys take a moment)."""
    deadline = time.monotonic() + timeout
    while True:
        now = fields(current_dialog(lane) or {'controls': []}).get(ident, (None, None))[1]
        if now == text:
            return
        if time.monotonic() > deadline:
            raise AssertionError('control %d shows %r, expected %r' % (ident, now, text))
        time.sleep(0.05)


def set_field(lane, ident, text):
    lane.probe('dlg-set', str(ident), text)
    wait_field(lane, ident, text)


def close_by(lane, how, dlg):
    """Ends the dialog one way: 'click N' (the button's own click), 'mouse N'
    (a real click on button N through X), 'key K' (a real key through X),
    'command N' (WM_COMMAND N posted to the dialog, as the dialog manager
    sends it). Returns the moment it was asked for."""
    kind, arg = how.split()
    moment = time.monotonic()
    if kind == 'click':
        lane.probe('dlg-click', arg)
    elif kind == 'mouse':
        real_click(lane, dlg, int(arg))
    elif kind == 'key':
        real_keys(lane, dlg['title'], arg)
    else:
        lane.post(dlg['hwnd'], 'WM_COMMAND', int(arg))
    return moment


def real_click(lane, dlg, ident):
    """A click of the left button through the X server, as a person clicks,
    in the middle of control ident."""
    left, top, right, bottom = [c for c in dlg['controls'] if c['id'] == ident][0]['rect']
    lane.xdotool('mousemove', (left + right) // 2, (top + bottom) // 2, 'click', '1')


def real_keys(lane, title, *keys, timeout=5):
    """Keys typed through the X server, as a person types them, once the
    dialog has the keyboard focus, or they would go elsewhere: the X focus
    follows the dialog's activation a moment later, longer on a busy host,
    so it is waited for (at most timeout s)."""
    try:
        ours = lane.xdotool('search', '--name', '^%s$' % re.escape(title)).split()
    except subprocess.CalledProcessError:
        raise AssertionError('no X window titled %r' % title) from None
    deadline = time.monotonic() + timeout
    while True:
        focus = lane.xdotool('getwindowfocus').strip()
        if focus in ours:
            break
        if time.monotonic() > deadline:
            # Which window the system holds for the foreground tells a focus
            # lost by the program from one X alone moved.
            raise AssertionError('the keyboard focus is on X window %s, not on %r %s; the '
                                 'foreground is %s' % (focus, title, ours,
                                                        witness.look(lane)['foreground']))
        time.sleep(0.05)
    lane.xdotool('key', '--delay', '30', *keys)


def type_seconds(lane, text):
    """Timer Setup's field emptied and text typed into it with real keys."""
    real_keys(lane, TIMER_SETUP, 'End', *(['BackSpace'] * 8), text)
    wait_field(lane, SECONDS_FIELD, text)


def type_seconds_and_click_ok(lane, dlg, text):
    """A person's way through Timer Setup: the field emptied and text typed
    with real keys, OK clicked with the real pointer, the dialog gone."""
    type_seconds(lane, text)
    close_by(lane, 'mouse 1', dlg)
    wait_no_dialog(lane)
