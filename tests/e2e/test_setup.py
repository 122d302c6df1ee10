"""The period set by a person and by an administrator, with real keys in the
lane's registry and real X input: `wipeguard.exe -s` opens Timer Setup by
itself, centred on the primary monitor and with no covering window, stores
what is typed when Enter is pressed and refuses in the dialog what the timer
cannot run; the administrator's Timeout under Software\\Policies (the
machine's over the user's, in the 64-bit view) times every run, is shown in
the dialog as set by the administrator, and leaves the user's value as it
was. Under Wine the timer takes 1 to 65 s."""

import unittest

import dialogs
import wg

TIMER_SETUP, SECONDS = dialogs.TIMER_SETUP, dialogs.SECONDS_FIELD
NOTE = 405
ES_READONLY = 0x800
WINE_LIMIT = 65
RANGE_NOTE = 'Enter a whole number of seconds from 1 to %d.' % WINE_LIMIT
POLICY_NOTE = 'Set by your administrator: it cannot be changed here.'
HIVES = ('hklm', 'hkcu')
HIVE_NAMES = {'hklm': 'HKEY_LOCAL_MACHINE', 'hkcu': 'HKEY_CURRENT_USER'}


def set_policy(lane, hive, type_, data):
    lane.probe('policy-set', hive, str(type_), data.hex() or '-')


def clear_policies(lane):
    for hive in HIVES:
        lane.probe('policy-del', hive)


def keys_for(text):
    """The X key names that type text."""
    return ['minus' if c == '-' else c for c in text]


class PeriodTest(wg.LaneTest):
    """No policy before or after a test: the lane goes on to other tests."""

    def setUp(self):
        super().setUp()
        clear_policies(self.lane)
        self.addCleanup(clear_policies, self.lane)

    def open_setup(self, *args):
        run = self.start(['-s'] + list(args))
        return run, dialogs.wait_dialog(self.lane, TIMER_SETUP, 20)

    def type_and_enter(self, text):
        """The field emptied and text typed with real keys, then Enter."""
        dialogs.real_keys(self.lane, TIMER_SETUP, 'End', *(['BackSpace'] * 8), *keys_for(text))
        dialogs.wait_field(self.lane, SECONDS, text)
        dialogs.real_keys(self.lane, TIMER_SETUP, 'Return')

    def assert_ended(self, run):
        self.assertEqual(0, run.wait_exit(15), run.transcript())


@wg.lanes('mon3')
class SetupAlone(PeriodTest):
    SETTING = 30

    def test_dialog_alone(self):
        """-s: the dialog centred on the primary monitor, no cover; Escape changes nothing."""
        run, dlg = self.open_setup()
        self.assertEqual('30', dialogs.fields(dlg)[SECONDS][1])
        self.assertNotIn(NOTE, dialogs.fields(dlg))
        self.assertEqual([], self.lane.windows())
        primary = [m for m in self.lane.monitors() if m['primary']][0]['work']
        left, top, right, bottom = dlg['rect']
        self.assertLessEqual(abs((left + right) - (primary[0] + primary[2])), 2, (dlg, primary))
        self.assertLessEqual(abs((top + bottom) - (primary[1] + primary[3])), 2, (dlg, primary))
        dialogs.real_keys(self.lane, TIMER_SETUP, 'Escape')
        self.assert_ended(run)
        self.assertEqual(wg.dword(30), self.lane.reg_get())
        # No run: the setting is read, and nothing else is started.
        self.assertTrue(wg.OS_VERSION.match(run.lines[0].text), run.transcript())
        self.assert_trace([('registry.cpp', 'get_setup',
                            'registry read: si_timeout->cur_setting = 30'),
                           ('main.cpp', 'WinMain', 'timeout in msec = 30000')],
                          [line.text for line in run.lines[1:]])

    def test_enter_stores(self):
        """Typing 45 and Enter stores 45, and the next run lasts 45 s."""
        run, _ = self.open_setup()
        self.type_and_enter('45')
        self.assert_ended(run)
        self.assertEqual(wg.dword(45), self.lane.reg_get())
        run = self.start()
        self.assert_ends_at(run, wg.started(run, 45000), 45)

    def test_refused(self):
        """0, letters and a value past the range are refused in the open dialog."""
        run, _ = self.open_setup()
        for text in ('0', 'abc', str(WINE_LIMIT + 1), '-5'):
            with self.subTest(text=text):
                self.type_and_enter(text)
                dialogs.wait_field(self.lane, NOTE, RANGE_NOTE)
                # Still open, the value typed still there, nothing stored.
                self.assertEqual(text, dialogs.fields(dialogs.current_dialog(self.lane))[SECONDS][1])
                self.assertTrue(run.running())
                self.assertEqual(wg.dword(30), self.lane.reg_get())
                dialogs.set_field(self.lane, NOTE, '')
        dialogs.real_keys(self.lane, TIMER_SETUP, 'Escape')
        self.assert_ended(run)
        self.assertEqual(wg.dword(30), self.lane.reg_get())

    def test_single_instance(self):
        """While a run goes, -s ends at once; while -s is open, a run does."""
        run = self.start(['-t', '20'])
        wg.started(run, 20000)
        setup = self.start(['-s'], clean=False)
        self.assertEqual(0, setup.wait_exit(15), setup.transcript())
        self.assertIn('CreateMutex failed -- application already running', setup.messages())
        run.kill()
        setup, _ = self.open_setup()
        second = self.start(clean=False)
        self.assertEqual(0, second.wait_exit(15), second.transcript())
        self.assertIn('CreateMutex failed -- application already running', second.messages())
        self.assertIsNotNone(dialogs.current_dialog(self.lane))


@wg.lanes('mon1')
class Policy(PeriodTest):
    SETTING = 45

    def test_machine_policy_run(self):
        """Machine policy 30, user 45: the run lasts 30 s and 45 stays stored."""
        set_policy(self.lane, 'hklm', *wg.dword(30))
        run = self.start()
        t0 = wg.started(run, 30000)
        self.assert_ends_at(run, t0, 30)
        self.assertEqual(wg.dword(45), self.lane.reg_get())

    def test_sources(self):
        """Which policy is in force, and a policy of the wrong type ignored."""
        policy = 'policy under %s: timeout %d s, set by the administrator'
        # (policies set, the period of the run, the lines between the
        # setting's and the period's).
        cases = [
            ({'hkcu': wg.dword(30)}, 30, [policy % ('HKEY_CURRENT_USER', 30)]),
            ({'hklm': wg.dword(30), 'hkcu': wg.dword(40)}, 30,
             [policy % ('HKEY_LOCAL_MACHINE', 30)]),
            ({'hklm': (wg.REG_SZ, b'30\0')}, 45,
             ['policy under HKEY_LOCAL_MACHINE: Timeout of type 1 is not a REG_DWORD, ignored']),
        ]
        for policies, secs, lines in cases:
            with self.subTest(policies=sorted(policies)):
                clear_policies(self.lane)
                for hive, value in policies.items():
                    set_policy(self.lane, hive, *value)
                run = self.start()
                wg.started(run, secs * 1000)
                self.assert_trace(
                    [('registry.cpp', 'get_setup', 'registry read: si_timeout->cur_setting = 45')] +
                    [('registry.cpp', 'get_policy_timeout' if 'set by' in l else 'read_policy', l)
                     for l in lines] +
                    [('main.cpp', 'WinMain', 'timeout in msec = %d' % (secs * 1000))],
                    [l.text for l in run.lines if l.file == 'registry.cpp' or
                     'timeout in msec' in l.text])
                self.lane.send('main', 'WM_CLOSE')
                self.assertEqual(0, run.wait_exit(15), run.transcript())
                self.assertEqual(wg.dword(45), self.lane.reg_get())

    def test_setup_under_policy(self):
        """-s shows the administrator's 30, marked as theirs; Enter changes nothing."""
        set_policy(self.lane, 'hklm', *wg.dword(30))
        run, dlg = self.open_setup()
        fields = dialogs.fields(dlg)
        self.assertEqual('30', fields[SECONDS][1])
        self.assertEqual(POLICY_NOTE, fields[NOTE][1])
        style = [c for c in dlg['controls'] if c['id'] == SECONDS][0]['style']
        self.assertTrue(int(style, 16) & ES_READONLY, style)
        dialogs.real_keys(self.lane, TIMER_SETUP, 'Return')
        self.assert_ended(run)
        self.assertEqual(wg.dword(45), self.lane.reg_get())

    def test_run_dialog_under_policy(self):
        """Inside a run too, the dialog shows the administrator's period, and OK keeps it."""
        set_policy(self.lane, 'hkcu', *wg.dword(30))
        run = self.start()
        wg.started(run, 30000)
        dlg = dialogs.open_dialog(self.lane, 210, TIMER_SETUP)
        self.assertEqual(('30', POLICY_NOTE),
                         (dialogs.fields(dlg)[SECONDS][1], dialogs.fields(dlg)[NOTE][1]))
        dialogs.close_by(self.lane, 'click 1', dlg)
        dialogs.wait_no_dialog(self.lane)
        self.lane.send('main', 'WM_CLOSE')
        self.assertEqual(0, run.wait_exit(15), run.transcript())
        self.assertEqual(wg.dword(45), self.lane.reg_get())


if __name__ == '__main__':
    unittest.main()
