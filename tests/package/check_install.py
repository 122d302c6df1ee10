#!/usr/bin/env python3
"""The Windows Installer package as a user and an administrator meet it, under
Wine in a fresh prefix: a silent install puts the files and the Start-menu
shortcut where the package says and lists the program once among the
installed ones, with its folder, help, contact and size; the installed program runs a cleaning period to its end; a
second install of the same package is no second copy; a later version
replaces this one; the removal takes everything away but the stored period;
an install for all users is refused; TIMEOUT=N stores the user's period
where none is stored and refuses what is no period; a second shortcut opens
the settings. The package is the signed release (a
throwaway certificate), as administrators get it.

Each test works in a lane of its own from scripts/lanes.sh, the rig's one
maker of displays and prefixes: an X display and a fresh copy of the lanes'
prefix template with its own wineserver. Every command has a deadline."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import release

WINE_ENV = {'WINEDEBUG': '-all',
            # No Mono or Gecko installer dialogs: nobody would answer them.
            'WINEDLLOVERRIDES': 'mscoree,mshtml='}
UPGRADE_CODE = '{1C0F3B52-7E41-4C63-9D2A-5B8E0F6A4D17}'
MAKER_KEY = r'HKCU\Software\Talvero, Inc.'
INSTALLER_KEY = MAKER_KEY + r'\wipeguard installer'
SETTING_KEY = MAKER_KEY + r'\Glintor Utility'
UNINSTALL_KEYS = [r'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall',
                  r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall',
                  r'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall']
# Where Windows Installer registers a product for one user, and for all.
USER_PRODUCTS = r'HKCU\Software\Microsoft\Installer\Products'
MACHINE_PRODUCTS = r'HKLM\Software\Classes\Installer\Products'
FILES = ['LICENSE', 'README.txt', 'trace_reader.exe', 'wipeguard.exe']
SHORTCUTS = ['wipeguard settings.lnk', 'wipeguard.lnk']
RT_GROUP_ICON = 14
ERROR_INSTALL_FAILURE = 1603

# A first run in a profile that has never stored a period, with -t 2: the
# lines in their order, any line numbers.
FIRST_RUN_TRACE = [
    ('main.cpp', 'WinMain', r'OS version \d+\.\d+'),
    ('main.cpp', 'do_for_primary_monitor', r'main window on device \\\\\.\\DISPLAY1 is '
                                           r'\(0, 0\) \(1920, 1080\)'),
    ('registry.cpp', 'get_setup', r'RegOpenKeyEx error 2'),
    ('main.cpp', 'WinMain', r'get setup failed'),
    ('main.cpp', 'WinMain', r'timeout in msec = 2000'),
]
TIMED_LINE = re.compile(r'^ *(\d+) \[([^,\]]+), ([^,\]]*)\(\), line \d+\] (.*)$')


def check_sequence(test, expected, lines):
    """One assertion for an expected table of (file, function, message regex)
    against the lines got: both printed, one a line, when they differ."""
    got = []
    for line in lines:
        m = TIMED_LINE.match(line)
        got.append((m.group(2), m.group(3), m.group(4)) if m else ('?', '?', line))
    ok = len(got) == len(expected) and all(
        g[0] == e[0] and g[1] == e[1] and re.fullmatch(e[2], g[2])
        for g, e in zip(got, expected))
    if not ok:
        test.fail('trace differs\n  expected:\n%s\n  actual:\n%s' % (
            '\n'.join('    [%s, %s()] %s' % e for e in expected),
            '\n'.join('    [%s, %s()] %s' % g for g in got) or '    (no lines)'))


# ---- Shell links --------------------------------------------------------------

LINK_HAS_ID_LIST, LINK_HAS_LINK_INFO, LINK_IS_UNICODE = 0x1, 0x2, 0x80
# The optional strings after the link info, in the order they are stored.
LINK_STRINGS = [(0x04, 'name'), (0x08, 'relative_path'), (0x10, 'working_dir'),
                (0x20, 'arguments'), (0x40, 'icon_location')]


def read_link(data):
    """A .lnk file's target (the local path of its link info), its strings
    and its icon index, as dict."""
    if struct.unpack_from('<I', data, 0)[0] != 0x4C:
        raise ValueError('not a shell link')
    flags = struct.unpack_from('<I', data, 0x14)[0]
    out = {'icon_index': struct.unpack_from('<i', data, 0x38)[0], 'target': None}
    pos = 0x4C
    if flags & LINK_HAS_ID_LIST:
        pos += 2 + struct.unpack_from('<H', data, pos)[0]
    if flags & LINK_HAS_LINK_INFO:
        size, _, info_flags, _, base, _, suffix = struct.unpack_from('<7I', data, pos)
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            def cstr(at):
                return data[at:data.index(b'\0', at)].decode('latin-1')
            out['target'] = cstr(pos + base) + cstr(pos + suffix)
        pos += size
    for bit, name in LINK_STRINGS:
        if flags & bit:
            count = struct.unpack_from('<H', data, pos)[0]
            pos += 2
            width = 2 if flags & LINK_IS_UNICODE else 1
            raw = data[pos:pos + count * width]
            # Wine counts the terminating NUL too; Windows does not.
            out[name] = raw.decode('utf-16-le' if width == 2 else 'latin-1').rstrip('\0')
            pos += count * width
    return out


# ---- the machine: a display and prefixes ----------------------------------------

def run(cmd, env, timeout, quiet=False):
    """A command with stdin closed and its output in a file, never a pipe
    (Wine's background processes inherit the streams and would hold a pipe
    open); quiet drops the output. (exit code, output)."""
    if quiet:
        return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode, ''
    with tempfile.TemporaryFile() as f:
        code = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=f,
                              stderr=subprocess.STDOUT, timeout=timeout).returncode
        f.seek(0)
        return code, f.read().decode('latin-1')


LANES_SH = os.path.join(release.REPO, 'scripts', 'lanes.sh')
BUILD = os.environ.get('WG_BUILD_DIR') or os.path.join(release.REPO, 'build')


def lane(name):
    """A lane of one 1920x1080 monitor in the set package-NAME: (display,
    prefix). The set is ended by end_lane."""
    code, out = run(['bash', LANES_SH, 'add', BUILD, 'package-' + name, name + ':mon1'],
                    None, 300)
    # Its own line, among what it says on standard error.
    mine = [line.split() for line in out.splitlines() if line.startswith(name + ' ')]
    assert code == 0 and mine and len(mine[0]) >= 3, 'lanes.sh add: ' + out
    return mine[0][1], mine[0][2]


def end_lane(name):
    run(['bash', LANES_SH, 'stop', BUILD, 'package-' + name], None, 120, quiet=True)


class Prefix:
    """A Wine prefix of one test, with its own persistent server."""

    def __init__(self, path, display):
        self.path = path
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=path, **WINE_ENV)
        # The install folder as Windows names it, and as the host does.
        self.install_dir_win = self.expand('%LOCALAPPDATA%') + '\\Programs\\wipeguard'
        self.local_appdata = self.host_path(self.expand('%LOCALAPPDATA%'))
        self.start_menu = os.path.join(self.host_path(self.expand('%APPDATA%')),
                                       'Microsoft', 'Windows', 'Start Menu', 'Programs')
        self.programs = os.path.join(self.local_appdata, 'Programs')
        self.install_dir = os.path.join(self.programs, 'wipeguard')

    def wine(self, *args, timeout=120):
        return run(['wine'] + list(args), self.env, timeout)

    def expand(self, variable):
        code, out = self.wine('cmd', '/c', 'echo ' + variable, timeout=60)
        assert code == 0, out
        return out.strip()

    def host_path(self, win):
        """The host file of a C: path of the prefix."""
        assert win[:3].upper() == 'C:\\', win
        return os.path.join(self.path, 'drive_c', *win[3:].split('\\'))

    def msiexec(self, action, msi):
        return self.wine('msiexec', action, release.win_path(msi), '/qn')[0]

    def reg_query(self, key):
        """{subkey: {value name: (type, data text)}} of key and all below it,
        or None when the key is not there."""
        code, out = self.wine('reg', 'query', key, '/s', timeout=60)
        if code != 0:
            return None
        keys, current = {}, None
        for line in out.replace('\r', '').split('\n'):
            if line.startswith('HKEY_'):
                current = keys.setdefault(line, {})
            elif line.startswith('    ') and current is not None:
                fields = line[4:].split('    ', 2)
                if len(fields) >= 2:
                    current[fields[0]] = (fields[1], fields[2] if len(fields) > 2 else '')
        return keys

    def uninstall_entries(self):
        """The installed-programs entries of wipeguard, wherever Windows
        Installer put them: {entry name (the product code): values}. Wine
        shows one entry in both registry views, so an entry is known by its
        name."""
        found = {}
        for root in UNINSTALL_KEYS:
            for key, values in (self.reg_query(root) or {}).items():
                if values.get('DisplayName', ('', ''))[1] == 'wipeguard':
                    found.setdefault(key.rsplit('\\', 1)[1], values)
        return found

    def listing(self, top):
        """Every file and folder under top, relative, sorted."""
        out = []
        for root, dirs, names in os.walk(top):
            out += [os.path.relpath(os.path.join(root, n), top) for n in dirs + names]
        return sorted(out)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='wipeguard-install-')
        try:
            cert = release.Certificate(os.path.join(cls.tmp, 'certificate'))
            cls.release = release.Release(cls.tmp, 'this', env={
                'WIPEGUARD_SIGN_PFX': cert.pfx, 'WIPEGUARD_SIGN_PASSWORD_FILE': cert.password_file})
            code, out = cert.verify(cls.release.msi)
            assert code == 0, 'the package is not signed: ' + out
            cls.later = release.Release(cls.tmp, 'later', version='0.98')
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def new_prefix(self, name):
        """A fresh prefix for this test, in a lane that ends with it."""
        self.addCleanup(end_lane, name)
        display, path = lane(name)
        return Prefix(path, display)

    # ---- what the checks look at ----

    def assert_installed_once(self, prefix, package):
        """The files of the package's zip, the shortcut and one
        installed-programs entry, for the package's version."""
        self.assertEqual(['wipeguard'] + ['wipeguard' + os.sep + f for f in FILES],
                         prefix.listing(prefix.programs))
        for name in FILES:
            with open(os.path.join(prefix.install_dir, name), 'rb') as f:
                self.assertEqual(package.files[name], f.read(), name)
        self.assertEqual(SHORTCUTS,
                         sorted(n for n in os.listdir(prefix.start_menu) if 'wipeguard' in n.lower()))
        entries = prefix.uninstall_entries()
        self.assertEqual(1, len(entries), entries)
        values = {k: v[1] for k, v in list(entries.values())[0].items()}
        # What an administrator reads there: the version, whom to ask, where
        # it is, its help (the README beside the program) and its size in
        # KB, the installed files' (Wine keeps its EstimatedSize at 0).
        size = (sum(len(package.files[f]) for f in FILES) + 1023) // 1024
        expected = {'DisplayVersion': package.version, 'Publisher': 'Talvero, Inc.',
                    'Contact': 'Talvero, Inc.', 'Size': str(size),
                    'InstallLocation': prefix.install_dir_win + '\\',
                    'HelpLink': prefix.install_dir_win + '\\README.txt'}
        self.assertEqual(expected, {k: values.get(k) for k in expected})

    def assert_removed(self, prefix):
        self.assertFalse(os.path.exists(prefix.install_dir), prefix.listing(prefix.install_dir))
        for name in SHORTCUTS:
            self.assertFalse(os.path.exists(os.path.join(prefix.start_menu, name)), name)
        self.assertEqual({}, prefix.uninstall_entries())
        self.assertIsNone(prefix.reg_query(INSTALLER_KEY))

    # ---- the tests ----

    def test_silent_install(self):
        """Silent install puts everything where the package says and the
        program runs."""
        p = self.new_prefix('prefix')
        self.assertEqual(0, p.msiexec('/i', self.release.msi))
        self.assert_installed_once(p, self.release)

        with open(os.path.join(p.start_menu, 'wipeguard.lnk'), 'rb') as f:
            link = read_link(f.read())
        self.assertEqual(os.path.join(p.install_dir, 'wipeguard.exe'), p.host_path(link['target']))
        self.assertEqual(p.install_dir, p.host_path(link['working_dir']).rstrip(os.sep))
        # The shortcut names no icon of its own: the shell shows the
        # program's first icon (index 0), which it carries.
        self.assertNotIn('icon_location', link)
        self.assertEqual(0, link['icon_index'])
        with open(p.host_path(link['target']), 'rb') as f:
            self.assertIn(RT_GROUP_ICON, release.resource_types(f.read()))
        # The settings entry: the same program, with -s.
        with open(os.path.join(p.start_menu, 'wipeguard settings.lnk'), 'rb') as f:
            settings = read_link(f.read())
        self.assertEqual((link['target'], '-s'), (settings['target'], settings.get('arguments')))
        self.assertEqual(p.install_dir, p.host_path(settings['working_dir']).rstrip(os.sep))

        # Registered for this user, not for the machine, with the icon that
        # the installed-programs list shows.
        products = {k: v for k, v in (p.reg_query(USER_PRODUCTS) or {}).items()
                    if v.get('ProductName', ('', ''))[1] == 'wipeguard'}
        self.assertEqual(1, len(products), products)
        self.assertEqual([], [k for k, v in (p.reg_query(MACHINE_PRODUCTS) or {}).items()
                              if v.get('ProductName', ('', ''))[1] == 'wipeguard'])
        with open(p.host_path(list(products.values())[0]['ProductIcon'][1]), 'rb') as f, \
                open(os.path.join(release.REPO, 'res', 'wipeguard.ico'), 'rb') as ico:
            self.assertEqual(ico.read(), f.read())

        # The installed programs, started from where the shortcut points.
        exe = link['target']
        reader = exe[:exe.rindex('\\') + 1] + 'trace_reader.exe'
        started = time.monotonic()
        code, out = p.wine(reader, '-m', exe, '-t', '2', timeout=60)
        elapsed = time.monotonic() - started
        self.assertEqual(0, code, out)
        check_sequence(self, FIRST_RUN_TRACE, out.splitlines())
        # A period of 2 s cannot end sooner, however fast the host.
        self.assertGreaterEqual(elapsed, 2.0)
        # The end of the period stores the setting (the default period: -t
        # is never stored).
        self.assertEqual({long_key(SETTING_KEY): {'Timeout': ('REG_DWORD', '0x14')}},
                         p.reg_query(SETTING_KEY))

    def test_second_install(self):
        """A second install of the same package is a repair, not a second copy."""
        p = self.new_prefix('prefix')
        self.assertEqual(0, p.msiexec('/i', self.release.msi))
        self.assertEqual(0, p.msiexec('/i', self.release.msi))
        self.assert_installed_once(p, self.release)
        # What a user lost comes back.
        os.remove(os.path.join(p.install_dir, 'wipeguard.exe'))
        os.remove(os.path.join(p.start_menu, 'wipeguard.lnk'))
        self.assertEqual(0, p.msiexec('/i', self.release.msi))
        self.assert_installed_once(p, self.release)
        # A copy of the package somewhere else is the same product too.
        moved = os.path.join(self.tmp, 'elsewhere', os.path.basename(self.release.msi))
        os.makedirs(os.path.dirname(moved), exist_ok=True)
        shutil.copy2(self.release.msi, moved)
        self.assertEqual(0, p.msiexec('/i', moved))
        self.assert_installed_once(p, self.release)

    def test_upgrade(self):
        """Later version replaces this one."""
        p = self.new_prefix('prefix')
        self.assertEqual(0, p.msiexec('/i', self.release.msi))
        self.assertEqual(0, p.msiexec('/i', self.later.msi))
        self.assert_installed_once(p, self.later)
        self.assertEqual(0, p.msiexec('/x', self.later.msi))
        self.assert_removed(p)

    def test_removal(self):
        """Removal leaves only the stored period."""
        # (a folder of another program beside ours, the stored period or
        # None): the user's programs folder goes with ours only when nothing
        # else is in it; the maker's key goes when nothing of the program's
        # is in it.
        for neighbour, period in ((None, 7), ('Other', None)):
            with self.subTest(neighbour=neighbour, period=period):
                p = self.new_prefix('removal-%s' % neighbour)
                if neighbour:
                    os.makedirs(os.path.join(p.programs, neighbour))
                self.assertEqual(0, p.msiexec('/i', self.release.msi))
                if period is not None:
                    code, out = p.wine('reg', 'add', SETTING_KEY, '/v', 'Timeout',
                                       '/t', 'REG_DWORD', '/d', str(period), '/f')
                    self.assertEqual(0, code, out)
                self.assertEqual(0, p.msiexec('/x', self.release.msi))
                self.assert_removed(p)
                self.assertEqual([neighbour] if neighbour else [],
                                 os.listdir(p.programs) if os.path.isdir(p.programs) else [])
                if period is None:
                    self.assertIsNone(p.reg_query(MAKER_KEY))
                else:
                    self.assertEqual({long_key(SETTING_KEY): {'Timeout': ('REG_DWORD', hex(period))}},
                                     p.reg_query(MAKER_KEY))


    def install_with(self, prefix, *properties):
        return prefix.wine('msiexec', '/i', release.win_path(self.release.msi), *properties,
                           '/qn')[0]

    def test_period_at_install(self):
        """TIMEOUT=45 stores 45 where no period is stored, and keeps one that is."""
        # (the period stored before, what the install leaves stored)
        for before, after in ((None, 45), (7, 7)):
            with self.subTest(before=before):
                p = self.new_prefix('period-%s' % before)
                if before is not None:
                    code, out = p.wine('reg', 'add', SETTING_KEY, '/v', 'Timeout',
                                       '/t', 'REG_DWORD', '/d', str(before), '/f')
                    self.assertEqual(0, code, out)
                self.assertEqual(0, self.install_with(p, 'TIMEOUT=45'))
                self.assert_installed_once(p, self.release)
                stored = {long_key(SETTING_KEY): {'Timeout': ('REG_DWORD', hex(after))}}
                self.assertEqual(stored, p.reg_query(SETTING_KEY))
                # A repair (with another TIMEOUT, too) and the removal leave
                # the user's period as it is.
                self.assertEqual(0, self.install_with(p, 'TIMEOUT=50'))
                self.assertEqual(stored, p.reg_query(SETTING_KEY))
                self.assertEqual(0, p.msiexec('/x', self.release.msi))
                self.assert_removed(p)
                self.assertEqual(stored, p.reg_query(SETTING_KEY))
        # Without the property nothing of the program's is written.
        p = self.new_prefix('period-none')
        self.assertEqual(0, p.msiexec('/i', self.release.msi))
        self.assertIsNone(p.reg_query(SETTING_KEY))

    def test_period_refused(self):
        """A TIMEOUT that is no period of 1 to 1000 s stops the install and leaves nothing."""
        for value in ('abc', '5000', '0', '45s'):
            with self.subTest(value=value):
                p = self.new_prefix('period-refused-%s' % value)
                code = self.install_with(p, 'TIMEOUT=' + value)
                self.assertIn(code, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xFF))
                self.assertFalse(os.path.exists(p.install_dir), p.listing(p.programs))
                self.assertEqual({}, p.uninstall_entries())
                self.assertIsNone(p.reg_query(MAKER_KEY))

    def test_all_users_refused(self):
        """An install for all users is refused and leaves nothing."""
        # Wine, like Windows for an administrator, makes ALLUSERS=2 a
        # per-machine install (Wine whatever MSIINSTALLPERUSER says).
        for i, properties in enumerate((['ALLUSERS=1'], ['ALLUSERS=2'],
                                        ['ALLUSERS=2', 'MSIINSTALLPERUSER=1'])):
            with self.subTest(properties=properties):
                p = self.new_prefix('all-users-%d' % i)
                code = p.wine('msiexec', '/i', release.win_path(self.release.msi), *properties,
                              '/qn')[0]
                # Wine's exit code is the low byte of ERROR_INSTALL_FAILURE.
                self.assertIn(code, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xFF))
                self.assertFalse(os.path.exists(p.install_dir), p.listing(p.programs))
                self.assertEqual({}, p.uninstall_entries())
                self.assertIsNone(p.reg_query(INSTALLER_KEY))
        # Without ALLUSERS (here given empty) it is the usual install.
        p = self.new_prefix('all-users-empty')
        self.assertEqual(0, p.wine('msiexec', '/i', release.win_path(self.release.msi),
                                   'ALLUSERS=', '/qn')[0])
        self.assert_installed_once(p, self.release)


def long_key(key):
    """A key as reg query prints it."""
    return key.replace('HKCU\\', 'HKEY_CURRENT_USER\\', 1)


if __name__ == '__main__':
    sys.exit(unittest.main())
