#!/usr/bin/env python3
"""Builds the release from a clean copy of the source tree and checks what a
Windows user gets: in the zip, the two programs (32-bit, the right
subsystems, the icon and version block in wipeguard.exe), README.txt and the
license; in the Windows Installer package, read with msitools, the same files
in the user's programs folder, the Start-menu shortcut, the product's name,
version and upgrade code, a per-user install without elevation, and nothing
else. check_install.py installs the package under Wine."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid
import zipfile

import release

sys.path.insert(0, os.path.join(release.REPO, 'package'))
import readme_txt  # noqa: E402

REPO = release.REPO
TOP = release.NAME + '/'
FILES = ['LICENSE', 'README.txt', 'trace_reader.exe', 'wipeguard.exe']
# Fixed for the life of the product: a later version finds the installed one
# by it. Changing it would install the next version beside this one.
UPGRADE_CODE = '{1C0F3B52-7E41-4C63-9D2A-5B8E0F6A4D17}'
# Summary information word count: 2 compressed files, 8 no elevation needed.
WORD_COUNT_COMPRESSED, WORD_COUNT_NO_ELEVATION = 2, 8
# Registry table roots.
HKCU = '1'
INSTALLER_KEY = r'Software\Talvero, Inc.\wipeguard installer'


def pe_header(data):
    """(machine, subsystem, resource directory RVA) of a PE image."""
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    assert data[pe:pe + 4] == b'PE\0\0'
    machine = struct.unpack_from('<H', data, pe + 4)[0]
    opt = pe + 24
    subsystem = struct.unpack_from('<H', data, opt + 68)[0]
    resource_rva = struct.unpack_from('<I', data, opt + 96 + 2 * 8)[0]
    return machine, subsystem, resource_rva


def resource_types(data):
    """The numeric resource types of a PE image's resource directory."""
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    sections = struct.unpack_from('<H', data, pe + 6)[0]
    opt_size = struct.unpack_from('<H', data, pe + 20)[0]
    rva = pe_header(data)[2]
    table = pe + 24 + opt_size
    for i in range(sections):
        va, raw_size, raw_ptr = struct.unpack_from('<III', data, table + 40 * i + 12)
        if va <= rva < va + raw_size:
            base = raw_ptr + (rva - va)
            named, ids = struct.unpack_from('<HH', data, base + 12)
            entries = base + 16 + 8 * named
            return {struct.unpack_from('<I', data, entries + 8 * j)[0] for j in range(ids)}
    return set()


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='wipeguard-package-')
        try:
            cls.release = release.Release(cls.tmp, 'this')
        except BaseException:
            cls.tearDownClass()
            raise
        cls.zip_path = cls.release.zip

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_zip(self):
        """The zip is named for the version and holds exactly the release."""
        self.assertEqual('wipeguard-0.97-win32.zip', os.path.basename(self.zip_path))
        with zipfile.ZipFile(self.zip_path) as z:
            names = sorted(n for n in z.namelist() if not n.endswith('/'))
        self.assertEqual(sorted(TOP + n for n in FILES), names)

    def test_programs(self):
        """Programs are 32-bit with their subsystems and resources."""
        with zipfile.ZipFile(self.zip_path) as z:
            app = z.read(TOP + 'wipeguard.exe')
            reader = z.read(TOP + 'trace_reader.exe')
        self.assertEqual((0x14C, 2), pe_header(app)[:2], 'i386, GUI')
        self.assertEqual((0x14C, 3), pe_header(reader)[:2], 'i386, console')
        # Icon (3), bitmap (2), menu (4), dialog (5), icon group (14) and the
        # version block (16): what Explorer shows in the file's properties.
        self.assertTrue({2, 3, 4, 5, 14, 16} <= resource_types(app), resource_types(app))

    def test_license_and_readme(self):
        """License is the tree's own and README.txt is made from README.md."""
        with zipfile.ZipFile(self.zip_path) as z:
            with open(os.path.join(REPO, 'LICENSE'), 'rb') as f:
                self.assertEqual(f.read(), z.read(TOP + 'LICENSE'))
            with open(os.path.join(REPO, 'README.md'), encoding='utf-8') as f:
                self.assertEqual(readme_txt.readme_txt(f.read()), z.read(TOP + 'README.txt'))

    def test_readme_txt(self):
        """README.txt is plain text for the person cleaning."""
        with zipfile.ZipFile(self.zip_path) as z:
            data = z.read(TOP + 'README.txt')
        text = data.decode('ascii')
        self.assertEqual([], [l for l in text.split('\r\n') if '\n' in l or '\r' in l],
                         'every line ends with CRLF')
        self.assertTrue(text.endswith('\r\n'))
        lines = text.split('\r\n')
        # No Markdown left: no code spans, no emphasis, no # headings.
        self.assertEqual([], [l for l in lines if '`' in l or '**' in l or l.startswith('#')])
        # What a Windows user needs, and nothing of the developer's part.
        for needed in ('msiexec /i wipeguard-0.97-win32.msi /qn',
                       'msiexec /x wipeguard-0.97-win32.msi /qn',
                       r'%LOCALAPPDATA%\Programs\wipeguard',
                       r'HKEY_CURRENT_USER\Software\Talvero, Inc.\Glintor Utility'):
            self.assertIn(needed, text)
        for developer in ('For the developer', 'scripts/', 'CTest', 'ctest'):
            self.assertNotIn(developer, text)

    # ---- the Windows Installer package ----

    def test_msi_files(self):
        """MSI is named for the version and holds the zip's files."""
        self.assertEqual(release.NAME + '.msi', os.path.basename(self.release.msi))
        self.assertEqual(os.path.dirname(self.release.zip), os.path.dirname(self.release.msi))
        out = os.path.join(self.tmp, 'extracted')
        os.makedirs(out)
        subprocess.run(['msiextract', '-C', out, self.release.msi], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=60)
        got = {}
        for root, _, names in os.walk(out):
            for n in names:
                with open(os.path.join(root, n), 'rb') as f:
                    got[os.path.relpath(os.path.join(root, n), out)] = f.read()
        self.assertEqual({os.path.join('Programs', 'wipeguard', n): self.release.files[n]
                          for n in FILES}, got)

    def test_msi_folder(self):
        """MSI installs the files into the user's programs folder."""
        msi = self.release.msi
        files = {long_name(r['FileName']): r['Component_'] for r in release.table(msi, 'File')}
        self.assertEqual(FILES, sorted(files))
        components = {r['Component']: r for r in release.table(msi, 'Component')}
        dirs = directories(msi)
        for name, component in files.items():
            self.assertEqual(['LocalAppDataFolder', 'Programs', 'wipeguard'],
                             dirs[components[component]['Directory_']], name)

    def test_msi_per_user(self):
        """MSI is per user and needs no elevation."""
        msi = self.release.msi
        words = int(release.summary(msi)['Source'].split()[0])
        self.assertEqual(WORD_COUNT_NO_ELEVATION | WORD_COUNT_COMPRESSED,
                         words & (WORD_COUNT_NO_ELEVATION | WORD_COUNT_COMPRESSED))
        props = properties(msi)
        # ALLUSERS would make it a machine install (1) or let it become one (2).
        self.assertNotIn('ALLUSERS', props)
        self.assertNotIn('MSIINSTALLPERUSER', props)
        # Every component is kept in HKCU, under the installer's own key.
        registry = {r['Registry']: r for r in release.table(msi, 'Registry')}
        for component in release.table(msi, 'Component'):
            key = registry.get(component['KeyPath'])
            self.assertIsNotNone(key, component)
            self.assertEqual((HKCU, INSTALLER_KEY, component['Component']),
                             (key['Root'], key['Key'], key['Component_']))

    def test_msi_adds_nothing_else(self):
        """The MSI adds nothing but the files, the shortcut and its own key."""
        msi = self.release.msi
        for name in ('ServiceInstall', 'ServiceControl', 'Binary'):
            self.assertEqual([], release.table(msi, name), name)
        # Custom actions only set properties (type 51, without the flags of
        # deferred or elevated actions): no code of ours runs.
        self.assertEqual([], [r for r in release.table(msi, 'CustomAction') if r['Type'] != '51'])
        self.assertEqual([(HKCU, INSTALLER_KEY)],
                         sorted({(r['Root'], r['Key']) for r in release.table(msi, 'Registry')}))
        # Folders it makes go again when they are empty.
        self.assertEqual({'INSTALLDIR', 'UserProgramsFolder'},
                         {r['DirProperty'] for r in release.table(msi, 'RemoveFile')
                          if not r['FileName']})

    def test_shortcut(self):
        """Start menu shortcut with the program's icon."""
        msi = self.release.msi
        shortcuts = release.table(msi, 'Shortcut')
        self.assertEqual([('ProgramMenuFolder', 'wipeguard', '[INSTALLDIR]wipeguard.exe')],
                         [(s['Directory_'], long_name(s['Name']), s['Target']) for s in shortcuts])
        self.assertEqual(['LocalAppDataFolder', 'Programs', 'wipeguard'],
                         directories(msi)['INSTALLDIR'])
        icon = shortcuts[0]['Icon_']
        self.assertEqual(icon, properties(msi).get('ARPPRODUCTICON'), 'same icon in the app list')
        self.assertEqual([icon], [r['Name'] for r in release.table(msi, 'Icon')])
        with open(os.path.join(REPO, 'res', 'wipeguard.ico'), 'rb') as f:
            self.assertEqual(f.read(), release.stream(msi, 'Icon.' + icon))

    def test_msi_product(self):
        """MSI names the product and replaces earlier versions."""
        msi = self.release.msi
        props = properties(msi)
        self.assertEqual({'ProductName': 'wipeguard', 'ProductVersion': release.VERSION,
                          'Manufacturer': 'Talvero, Inc.', 'UpgradeCode': UPGRADE_CODE},
                         {k: props.get(k) for k in ('ProductName', 'ProductVersion',
                                                    'Manufacturer', 'UpgradeCode')})
        uuid.UUID(props['ProductCode'])
        self.assertNotEqual(UPGRADE_CODE, props['ProductCode'])
        # An earlier version is found (VersionMax exclusive) and removed
        # before the files go in; a later one keeps this one out.
        upgrade = {(r['VersionMin'], r['VersionMax'], r['ActionProperty'])
                   for r in release.table(msi, 'Upgrade') if r['UpgradeCode'] == UPGRADE_CODE}
        self.assertIn(('', release.VERSION, 'WIX_UPGRADE_DETECTED'), upgrade)
        sequence = {r['Action']: int(r['Sequence'])
                    for r in release.table(msi, 'InstallExecuteSequence')}
        self.assertLess(sequence['RemoveExistingProducts'], sequence['InstallFiles'])

    def test_product_code(self):
        """Product code changes with the version only."""
        again = release.Release(self.tmp, 'again')
        later = release.Release(self.tmp, 'later', version='0.98')
        codes = {name: properties(r.msi)['ProductCode']
                 for name, r in (('this', self.release), ('again', again), ('later', later))}
        self.assertEqual(codes['this'], codes['again'], codes)
        self.assertNotEqual(codes['this'], codes['later'], codes)
        self.assertEqual(UPGRADE_CODE, properties(later.msi)['UpgradeCode'])
        self.assertEqual('0.98', properties(later.msi)['ProductVersion'])


def long_name(name):
    """A file name of the installer's tables: "SHORT|long name" or just one."""
    return name.split('|')[-1]


def properties(msi):
    return {r['Property']: r['Value'] for r in release.table(msi, 'Property')}


def directories(msi):
    """Directory id -> its path from the root as the names of its steps
    (standard folders by their ids, "." steps left out)."""
    rows = {r['Directory']: r for r in release.table(msi, 'Directory')}

    def path(d):
        row = rows[d]
        if not row['Directory_Parent'] or row['Directory_Parent'] == d:
            return []
        name = long_name(row['DefaultDir'].split(':')[-1])
        parent = path(row['Directory_Parent'])
        return parent + ([d] if name == '.' else [name])
    return {d: path(d) for d in rows}


class ReadmeText(unittest.TestCase):
    """README.md's Markdown as README.txt shows it."""

    # (Markdown lines, text lines)
    CASES = [
        (['# wipeguard'], ['wipeguard', '=========']),
        (['## For you'], ['For you', '-------']),
        (['Run `wipeguard.exe -t 5` now.'], ['Run wipeguard.exe -t 5 now.']),
        (['**The period.** It is stored.'], ['The period. It is stored.']),
        # A code span keeps its backslashes and stars; outside one an escape
        # shows the character.
        (['`HKEY_CURRENT_USER\\Software` and \\*not\\*'],
         ['HKEY_CURRENT_USER\\Software and *not*']),
        (['    wipeguard.exe -h   help'], ['    wipeguard.exe -h   help']),
        (['see [the site](https://example.org/x)'], ['see the site (https://example.org/x)']),
        (['a', '', ''], ['a']),
    ]

    def test_markdown(self):
        """Markdown becomes plain text."""
        for markdown, text in self.CASES:
            with self.subTest(markdown=markdown):
                self.assertEqual(text, readme_txt.to_text(markdown))

    def test_cleaning_part_only(self):
        """Only the part before the developers' heading."""
        md = '# w\n\nFor you.\n\n## For the developer\n\nscripts/test.sh\n'
        self.assertEqual(b'w\r\n=\r\n\r\nFor you.\r\n', readme_txt.readme_txt(md))
        with self.assertRaises(ValueError):
            readme_txt.readme_txt('# w\n\nno such heading\n')

    def test_utf8(self):
        """Text beyond ASCII is UTF-8 with a byte order mark."""
        md = '# w\n\nT\u00fcr\n\n## For the developer\n'
        self.assertEqual(b'\xef\xbb\xbfw\r\n=\r\n\r\nT\xc3\xbcr\r\n', readme_txt.readme_txt(md))


if __name__ == '__main__':
    sys.exit(unittest.main())
