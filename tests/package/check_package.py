#!/usr/bin/env python3
"""Builds the release from a clean copy of the source tree and checks what a
Windows user gets: in the zip, the two programs (32-bit, the right
subsystems, the icon and version block in wipeguard.exe), README.txt and the
license; in the Windows Installer package, read with msitools, the same files
in the user's programs folder, the Start-menu shortcut, the product's name,
version and upgrade code, a per-user install without elevation, and nothing
else; the package against Windows Installer's own rules (installer_rules.py);
the dates, order and sums that make two builds of the same sources the same
bytes; and a release signed with a throwaway certificate. check_install.py
installs the package under Wine; check_reproducible.py builds one commit
twice from clean clones."""

import copy
import hashlib
import os
import re
import shutil
import subprocess
import sys
import struct
import tempfile
import time
import unittest
import uuid
import zipfile

import installer_rules
import release

sys.path.insert(0, os.path.join(release.REPO, 'package'))
import readme_txt  # noqa: E402

REPO = release.REPO
TOP = release.NAME + '/'
FILES = ['LICENSE', 'README.txt', 'trace_reader.exe', 'wipeguard.exe']
# The Group Policy templates, in the zip and beside the package, laid out as
# the central store wants them; not installed.
TEMPLATES = {'PolicyDefinitions/wipeguard.admx': 'package/wipeguard.admx',
             'PolicyDefinitions/en-US/wipeguard.adml': 'package/en-US/wipeguard.adml'}
# Fixed for the life of the product: a later version finds the installed one
# by it. Changing it would install the next version beside this one.
UPGRADE_CODE = '{1C0F3B52-7E41-4C63-9D2A-5B8E0F6A4D17}'
# Summary information word count: 2 compressed files, 8 no elevation needed.
WORD_COUNT_COMPRESSED, WORD_COUNT_NO_ELEVATION = 2, 8
# Registry table roots.
HKCU = '1'
INSTALLER_KEY = r'Software\Talvero, Inc.\wipeguard installer'
SETTING_KEY = r'Software\Talvero, Inc.\Glintor Utility'
# What the version resource of every versioned program says (res/wipeguard.rc:
# the release's version in four parts, U.S. English).
FILE_VERSION = ('.'.join((release.VERSION.split('.') + ['0'] * 4)[:4]), '1033')
PROGRAMS = ['trace_reader.exe', 'wipeguard.exe']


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
        self.assertEqual(sorted(TOP + n for n in FILES + list(TEMPLATES)), names)

    def test_zip_entries(self):
        """The zip's entries are the same whoever builds it."""
        # The top folder, then its files in name order; each dated as the
        # sources (zip dates count two seconds), Unix permissions and nothing
        # of the machine: no owner, no extra time fields.
        when = time.gmtime(int(self.release.epoch))
        date = when[:5] + (when[5] // 2 * 2,)
        with zipfile.ZipFile(self.zip_path) as z:
            entries = [(i.filename, i.date_time, i.create_system, i.external_attr >> 16, i.extra)
                       for i in z.infolist()]
        modes = {'wipeguard.exe': 0o100755, 'trace_reader.exe': 0o100755}
        order = ['LICENSE', 'PolicyDefinitions/', 'PolicyDefinitions/en-US/',
                 'PolicyDefinitions/en-US/wipeguard.adml', 'PolicyDefinitions/wipeguard.admx',
                 'README.txt', 'trace_reader.exe', 'wipeguard.exe']
        folder = 0o040755
        self.assertEqual([(TOP, date, 3, folder, b'')] +
                         [(TOP + n, date, 3, folder if n.endswith('/') else modes.get(n, 0o100644),
                           b'') for n in order],
                         entries)

    def test_policy_templates(self):
        """The Group Policy templates are the tree's own, in the zip and beside the package."""
        beside = os.path.dirname(self.release.msi)
        for name, source in TEMPLATES.items():
            with self.subTest(name=name):
                with open(os.path.join(REPO, *source.split('/')), 'rb') as f:
                    own = f.read()
                self.assertEqual(own, self.release.files[name])
                with open(os.path.join(beside, *name.split('/')), 'rb') as f:
                    self.assertEqual(own, f.read())

    def test_sha256sums(self):
        """SHA256SUMS beside the packages lists both."""
        self.assertEqual(os.path.join(os.path.dirname(self.zip_path), 'SHA256SUMS'),
                         self.release.sums)
        lines = []
        for path in (self.zip_path, self.release.msi):
            with open(path, 'rb') as f:
                lines.append('%s  %s' % (hashlib.sha256(f.read()).hexdigest(),
                                         os.path.basename(path)))
        with open(self.release.sums) as f:
            self.assertEqual(lines, f.read().splitlines())
        # The form sha256sum -c reads, from the folder of the downloads.
        subprocess.run(['sha256sum', '--check', '--strict', '--quiet', 'SHA256SUMS'],
                       cwd=os.path.dirname(self.release.sums), stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=60)

    def test_programs(self):
        """The programs are 32-bit, with their subsystems and resources."""
        with zipfile.ZipFile(self.zip_path) as z:
            app = z.read(TOP + 'wipeguard.exe')
            reader = z.read(TOP + 'trace_reader.exe')
        self.assertEqual((0x14C, 2), release.pe_header(app)[:2], 'i386, GUI')
        self.assertEqual((0x14C, 3), release.pe_header(reader)[:2], 'i386, console')
        # Icon (3), bitmap (2), menu (4), dialog (5), icon group (14), the
        # version block (16) and the manifest (24): what Explorer shows in
        # the file's properties, and how Windows starts it.
        self.assertTrue({2, 3, 4, 5, 14, 16, 24} <= release.resource_types(app), release.resource_types(app))
        # The reader says what it is and is started as whoever runs it.
        self.assertEqual({16, 24}, release.resource_types(reader))
        strings = release.version_block(reader)[2]
        self.assertEqual({'OriginalFilename': 'trace_reader.exe', 'InternalName': 'trace_reader',
                          'ProductName': 'wipeguard', 'CompanyName': 'Talvero, Inc.'},
                         {k: strings.get(k) for k in ('OriginalFilename', 'InternalName',
                                                      'ProductName', 'CompanyName')})
        self.assertNotEqual(release.version_block(app)[2]['FileDescription'],
                            strings['FileDescription'], 'a description of its own')
        for name, data in (('wipeguard.exe', app), ('trace_reader.exe', reader)):
            manifest = [v for (t, _, _), v in release.resources(data).items() if t == 24]
            with self.subTest(program=name):
                self.assertEqual(1, len(manifest))
                self.assertRegex(manifest[0], rb'<requestedExecutionLevel level="asInvoker" '
                                              rb'uiAccess="false"/>')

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
        # Every component is kept in HKCU, under the installer's own key;
        # the period given at install is kept by itself, the user's.
        registry = {r['Registry']: r for r in release.table(msi, 'Registry')}
        for component in release.table(msi, 'Component'):
            key = registry.get(component['KeyPath'])
            self.assertIsNotNone(key, component)
            where = ((HKCU, SETTING_KEY, 'Timeout') if component['Component'] == 'InstallPeriod'
                     else (HKCU, INSTALLER_KEY, component['Component']))
            self.assertEqual(where + (component['Component'],),
                             (key['Root'], key['Key'], key['Name'], key['Component_']))

    def test_msi_adds_nothing_else(self):
        """The MSI adds nothing but the files, the shortcut and its own key."""
        msi = self.release.msi
        for name in ('ServiceInstall', 'ServiceControl', 'Binary'):
            self.assertEqual([], release.table(msi, name), name)
        # Custom actions only set properties (type 51, without the flags of
        # deferred or elevated actions): no code of ours runs.
        self.assertEqual([], [r for r in release.table(msi, 'CustomAction') if r['Type'] != '51'])
        rows = release.table(msi, 'Registry')
        self.assertEqual([(HKCU, SETTING_KEY), (HKCU, INSTALLER_KEY)],
                         sorted({(r['Root'], r['Key']) for r in rows}))
        # Under the program's key, only the period that TIMEOUT gives.
        self.assertEqual([('Timeout', '#[TIMEOUT]')],
                         [(r['Name'], r['Value']) for r in rows if r['Key'] == SETTING_KEY])
        # Folders it makes go again when they are empty.
        self.assertEqual({'INSTALLDIR', 'UserProgramsFolder'},
                         {r['DirProperty'] for r in release.table(msi, 'RemoveFile')
                          if not r['FileName']})

    def test_shortcut(self):
        """The Start menu shortcuts, the program and its settings, show its own icon."""
        msi = self.release.msi
        shortcuts = release.table(msi, 'Shortcut')
        self.assertEqual([('ProgramMenuFolder', 'wipeguard', '[INSTALLDIR]wipeguard.exe', '', ''),
                          ('ProgramMenuFolder', 'wipeguard settings', '[INSTALLDIR]wipeguard.exe',
                           '-s', '')],
                         sorted((s['Directory_'], long_name(s['Name']), s['Target'],
                                 s['Arguments'], s['Icon_']) for s in shortcuts))
        self.assertEqual(['LocalAppDataFolder', 'Programs', 'wipeguard'],
                         directories(msi)['INSTALLDIR'])
        # The installed-apps list shows the program's icon file.
        icon = properties(msi).get('ARPPRODUCTICON')
        self.assertEqual([icon], [r['Name'] for r in release.table(msi, 'Icon')])
        with open(os.path.join(REPO, 'res', 'wipeguard.ico'), 'rb') as f:
            self.assertEqual(f.read(), release.stream(msi, 'Icon.' + icon))

    # ---- Windows Installer's rules ----

    def rules_package(self):
        cls = type(self)
        if not hasattr(cls, '_rules_package'):
            cls._rules_package = installer_rules.Package.read(self.release.msi, self.release.files,
                                                              FILE_VERSION)
        return cls._rules_package

    def test_installer_rules(self):
        """The MSI passes Windows Installer's rules."""
        pkg = self.rules_package()
        for name, rule in installer_rules.RULES:
            with self.subTest(rule=name):
                self.assertEqual([], rule(pkg))

    def test_rule_failures(self):
        """Each rule names the rows that break it."""
        rules = dict(installer_rules.RULES)
        self.assertEqual(set(rules), {rule for rule, _, _, _ in BREAKS}, 'every rule is shown to fail')
        pkg = self.rules_package()
        for rule, what, change, row in BREAKS:
            with self.subTest(rule=rule, change=what):
                broken = pkg.copy()
                change(broken)
                found = rules[rule](broken)
                self.assertTrue(any(row in f for f in found), found)

    def test_msi_dates(self):
        """The MSI's dates are the sources', and its package code is
        derived."""
        rows = {r['PropertyId']: r['Value']
                for r in release.table(self.release.msi, '_SummaryInformation')}
        date = time.strftime('%Y/%m/%d %H:%M:%S', time.gmtime(int(self.release.epoch)))
        self.assertEqual((date, date), (rows['12'], rows['13']), 'created, last saved')
        code = uuid.UUID(rows['9'])
        self.assertEqual(5, code.version, 'a name-based code, not a random one')

    def test_msi_product(self):
        """The MSI names the product and replaces earlier versions."""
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

    @classmethod
    def later(cls):
        """The same sources with the version raised in the project() line."""
        if not hasattr(cls, '_later'):
            cls._later = release.Release(cls.tmp, 'later', version='0.98')
        return cls._later

    def test_one_version(self):
        """Everything says the project() line's version, raised or not."""
        for rel in (self.release, self.later()):
            with self.subTest(version=rel.version):
                self.assertEqual(rel.version, project_version(rel.src))
                self.assertEqual([], version_disagreements(rel))

    def test_version_disagreement_caught(self):
        """A place that says another version is named."""
        rel = self.release
        # (what is changed, the change, what the finding names)
        cases = [
            ('the zip', lambda r: setattr(r, 'zip', self.later().zip), 'zip'),
            ('a program', lambda r: r.files.update({'trace_reader.exe': self.later().files[
                'trace_reader.exe']}), 'trace_reader.exe'),
            ('the package', lambda r: setattr(r, 'msi', self.later().msi), 'msi'),
        ]
        for what, change, named in cases:
            with self.subTest(change=what):
                broken = copy.copy(rel)
                broken.files = dict(rel.files)
                change(broken)
                found = version_disagreements(broken)
                self.assertTrue(found and all(named in f for f in found), found)

    def test_product_code(self):
        """The same sources make the same release, and a new version a new
        product."""
        again = release.Release(self.tmp, 'again')
        later = self.later()
        for path in ('zip', 'msi', 'sums'):
            with open(getattr(self.release, path), 'rb') as a, open(getattr(again, path), 'rb') as b:
                self.assertTrue(a.read() == b.read(), '%s differs between two builds' % path)
        codes = {name: properties(r.msi)['ProductCode']
                 for name, r in (('this', self.release), ('later', later))}
        self.assertNotEqual(codes['this'], codes['later'], codes)
        self.assertNotEqual(release.summary(self.release.msi)['Revision number (UUID)'],
                            release.summary(later.msi)['Revision number (UUID)'],
                            'another package, another package code')
        self.assertEqual(UPGRADE_CODE, properties(later.msi)['UpgradeCode'])
        self.assertEqual('0.98', properties(later.msi)['ProductVersion'])

    # ---- signatures ----

    def test_unsigned(self):
        """An unsigned release says so in one line."""
        self.assertEqual(1, len([n for n in self.release.notes if 'unsigned' in n]),
                         self.release.notes)
        with tempfile.TemporaryDirectory(prefix='wipeguard-unsigned-') as d:
            for name in PROGRAMS:
                path = os.path.join(d, name)
                with open(path, 'wb') as f:
                    f.write(self.release.files[name])
                with self.subTest(file=name):
                    self.assertRegex(verify_output(path), r'(?i)no signature')
        with self.subTest(file='msi'):
            self.assertRegex(verify_output(self.release.msi), r'(?i)no signature')

    def test_signed(self):
        """A signed release is signed by the certificate, differs only by its
        signatures, and its password reaches no other program."""
        cert = release.Certificate(os.path.join(self.tmp, 'certificate'))
        # The password's two ways in; every program the command starts is
        # watched, its command line and its environment.
        ways = [('variable', {'WIPEGUARD_SIGN_PFX': cert.pfx,
                              'WIPEGUARD_SIGN_PASSWORD': cert.password,
                              'WIPEGUARD_SIGN_PASSWORD_FILE': None}),
                ('file', {'WIPEGUARD_SIGN_PFX': cert.pfx, 'WIPEGUARD_SIGN_PASSWORD': None,
                          'WIPEGUARD_SIGN_PASSWORD_FILE': cert.password_file})]
        signed = release.Release(self.tmp, 'signed', env=ways[0][1])
        for way, env in ways:
            with self.subTest(password=way):
                trace = os.path.join(self.tmp, 'package-%s.strace' % way)
                signed.zip, signed.msi, signed.sums = signed.package(env, trace=trace)
                self.assertEqual([], [n for n in signed.notes if 'unsigned' in n], signed.notes)
                self.assertEqual([], password_leaks(release.program_starts(trace), cert.password))
        signed.files = zip_files(signed.zip)

        extracted = os.path.join(self.tmp, 'signed-files')
        os.makedirs(extracted)
        for name in PROGRAMS:
            with open(os.path.join(extracted, name), 'wb') as f:
                f.write(signed.files[name])
        for label, path in [(n, os.path.join(extracted, n)) for n in PROGRAMS] + [('msi', signed.msi)]:
            with self.subTest(file=label):
                code, out = cert.verify(path)
                self.assertEqual(0, code, out)
                self.assertIn('Signature verification: ok', out)
                self.assertIn('Subject: ' + cert.subject, out)
                # A certificate older than the commit signs at the commit's time.
                self.assertEqual(int(signed.epoch), release.signing_time(out))
        # Each program is the unsigned build's, and its signature: only the
        # checksum and the certificate table's entry in the header differ,
        # and the signature follows the program's bytes.
        for name in PROGRAMS:
            with self.subTest(program=name):
                unsigned, data = self.release.files[name], signed.files[name]
                self.assertEqual(mask_signature_fields(unsigned), mask_signature_fields(data[:len(unsigned)]))
                at, size = certificate_table(data)
                self.assertEqual((0, 0), certificate_table(unsigned))
                self.assertEqual(len(data), at + size)
                self.assertEqual(bytes(at - len(unsigned)), data[len(unsigned):at], 'padding')
        # The signed package keeps the rules (the signed programs' checksums
        # are valid too), and it holds the signed programs.
        pkg = installer_rules.Package.read(signed.msi, signed.files, FILE_VERSION)
        for rule_name, rule in installer_rules.RULES:
            with self.subTest(signed_package_rule=rule_name):
                self.assertEqual([], rule(pkg))
        out = os.path.join(self.tmp, 'signed-msi')
        subprocess.run(['msiextract', '-C', out, signed.msi], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=60)
        for name in PROGRAMS:
            with open(os.path.join(out, 'Programs', 'wipeguard', name), 'rb') as f:
                self.assertTrue(f.read() == signed.files[name], name)

    def test_password_leak_caught(self):
        """A password in a program's command line or environment is named."""
        command = ('/usr/bin/bash', '["bash", "package.sh"], ["WIPEGUARD_SIGN_PASSWORD=s3cret"]')
        signer = ('/usr/bin/osslsigncode', '["osslsigncode", "sign", "-readpass", "-"], '
                                           '["WIPEGUARD_SIGN_PASSWORD_FILE=/x/password"]')
        # (the starts after the command's own, what the findings name)
        cases = [
            ([signer], []),
            ([('/usr/bin/osslsigncode', '["osslsigncode", "sign", "-pass", "s3cret"], []')],
             ['osslsigncode was started with the password']),
            ([signer, ('/usr/bin/dpkg-query', '["dpkg-query"], ["WIPEGUARD_SIGN_PASSWORD=s3cret"]')],
             ['dpkg-query was started with the password']),
            ([signer, ('/usr/bin/git', '["git"], ["WIPEGUARD_SIGN_PASSWORD="]')],
             ['git was started with the password']),
            ([('/usr/bin/git', '["git"], []')], ['no osslsigncode']),
        ]
        for starts, named in cases:
            with self.subTest(starts=starts):
                found = password_leaks([command] + starts, 's3cret')
                self.assertEqual(len(named), len(found), found)
                for expected, finding in zip(named, found):
                    self.assertIn(expected, finding)


class Certificates(unittest.TestCase):
    """What the package command does with certificates of every kind: it
    signs with one valid now and at the signing time, which is the commit's
    or the certificate's start where that is later; it stops, before
    anything is built and leaving no package, at one that has expired or is
    not valid yet."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='wipeguard-certificates-')
        # The commit's time, a month ago: certificates are made on both sides of it.
        cls.now = int(time.time())
        cls.commit = cls.now - 30 * release.DAY
        try:
            cls.release = release.Release(cls.tmp, 'tree', env={
                'SOURCE_DATE_EPOCH': str(cls.commit)})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_certificates(self):
        """Each certificate signs or stops as it should."""
        day, now, commit = release.DAY, self.now, self.commit
        # (certificate, valid from, valid to, password, how it is given, the
        # commit's time, what the command does: the signing time, or the
        # line that stops it)
        cases = [
            ('valid', commit - 400 * day, now + 400 * day, 'pass phrase', 'variable', commit,
             commit),
            ('made after the commit', now - day, now + 400 * day, 'pass phrase', 'file', commit,
             now - day),
            ('expired', commit - 400 * day, now - day, 'pass phrase', 'file', commit,
             r'the certificate .* has expired: it is valid from .* to .*, and now is'),
            ('not valid yet', now + day, now + 400 * day, 'pass phrase', 'variable', commit,
             r'the certificate .* is not valid yet: it is valid from .*, and now is'),
            ('expired by the signing time', commit - 400 * day, now + 5 * day, 'pass phrase',
             'variable', now + 10 * day,
             r'the certificate .* had expired by the signing time .*: it is valid from'),
            ('without a password', commit - day, now + day, '', 'variable', commit, commit),
            ('without a password, in a file', commit - day, now + day, '', 'file', commit, commit),
            ('a wrong password', commit - day, now + day, 'pass phrase', 'wrong', commit,
             r'osslsigncode cannot use the certificate .*is the password right'),
        ]
        for i, (what, not_before, not_after, password, way, epoch, outcome) in enumerate(cases):
            with self.subTest(certificate=what):
                cert = release.Certificate(os.path.join(self.tmp, 'certificate-%d' % i),
                                           password, not_before, not_after)
                env = {'WIPEGUARD_SIGN_PFX': cert.pfx, 'SOURCE_DATE_EPOCH': str(epoch),
                       'WIPEGUARD_SIGN_PASSWORD': {'variable': password,
                                                   'wrong': password + ' not'}.get(way),
                       'WIPEGUARD_SIGN_PASSWORD_FILE': cert.password_file if way == 'file'
                       else None}
                out = self.release.run_package(env)
                if isinstance(outcome, str):
                    self.assertNotEqual(0, out.returncode, out.stdout)
                    self.assertEqual([], self.release.outputs(), 'a package left behind')
                    said = [l for l in out.stderr.splitlines() if l.startswith('package:')]
                    self.assertEqual(1, len(said), out.stderr)
                    self.assertRegex(said[0], r'^package: ' + outcome)
                    continue
                self.assertEqual(0, out.returncode, out.stderr)
                zip_path, msi, _ = out.stdout.split()
                files = zip_files(zip_path)
                for name in PROGRAMS:
                    with open(os.path.join(self.tmp, name), 'wb') as f:
                        f.write(files[name])
                for label, path in [(n, os.path.join(self.tmp, n)) for n in PROGRAMS] + [('msi', msi)]:
                    code, verified = cert.verify(path)
                    self.assertEqual(0, code, '%s: %s' % (label, verified))
                    self.assertEqual(outcome, release.signing_time(verified), label)
                if outcome != epoch:
                    # Signed at the certificate's start, which is as fixed
                    # as the commit: the same certificate, the same bytes.
                    with open(msi, 'rb') as f:
                        first = f.read()
                    self.assertEqual(0, self.release.run_package(env).returncode)
                    with open(msi, 'rb') as f:
                        self.assertTrue(first == f.read(), 'a rebuild differs')


def zip_files(path):
    """What a release zip holds, by name within its top folder."""
    with zipfile.ZipFile(path) as z:
        return {n.split('/', 1)[1]: z.read(n) for n in z.namelist() if not n.endswith('/')}


def password_leaks(starts, password):
    """The program starts after the first (the package command itself, which
    is given the password) whose command line or environment holds the
    password, or the variable that carries it; and a finding when no
    osslsigncode was watched at all, since then nothing was."""
    found = ['%s was started with the password: %s' % (os.path.basename(program), rest[:300])
             for program, rest in starts[1:]
             if password in rest or '"WIPEGUARD_SIGN_PASSWORD=' in rest]
    if not any(os.path.basename(program) == 'osslsigncode' for program, _ in starts):
        found.append('no osslsigncode among %d program starts' % len(starts))
    return found


def project_version(src):
    """The version of the project() line in a tree's CMakeLists.txt."""
    with open(os.path.join(src, 'CMakeLists.txt')) as f:
        return re.search(r'^project\(wipeguard VERSION ([0-9.]+)', f.read(), re.M).group(1)


def version_disagreements(rel):
    """Every place of a release that does not say its tree's project()
    version: the packages' names, both programs' version blocks and
    manifests, wipeguard's version text, the package's product version,
    upgrade range and File rows; one line each."""
    version = project_version(rel.src)
    quad = '.'.join((version.split('.') + ['0'] * 4)[:4])
    name = 'wipeguard-%s-win32' % version
    found = []

    def expect(where, got, wanted):
        if got != wanted:
            found.append('%s says %r, not %r' % (where, got, wanted))
    expect('zip file name', os.path.basename(rel.zip), name + '.zip')
    with zipfile.ZipFile(rel.zip) as z:
        expect('zip top folder', sorted({n.split('/')[0] for n in z.namelist()}), [name])
    expect('msi file name', os.path.basename(rel.msi), name + '.msi')
    for program in PROGRAMS:
        data = rel.files[program]
        file_version, product_version, strings = release.version_block(data)
        expect(program + ' file version', file_version, quad)
        expect(program + ' product version', product_version, quad)
        for key in ('FileVersion', 'ProductVersion'):
            expect('%s %s' % (program, key), strings.get(key), 'V' + version)
        expect(program + ' manifest', release.manifest_version(data), quad)
    # The version option's line and the About dialog's first line.
    text = 'wipeguard V' + version
    app = rel.files['wipeguard.exe']
    dialogs = [v for (t, i, _), v in release.resources(app).items() if (t, i) == (5, 1300)]
    expect('wipeguard.exe About dialog', [text.encode('utf-16-le') in d for d in dialogs], [True])
    expect('wipeguard.exe version line', re.findall(rb'wipeguard V[0-9.]+\0', app),
           [text.encode() + b'\0'])
    props = properties(rel.msi)
    expect('msi ProductVersion', props.get('ProductVersion'), version)
    expect('msi upgrade range', sorted({r['VersionMax'] for r in release.table(rel.msi, 'Upgrade')
                                        if r['VersionMax']}), [version])
    for row in release.table(rel.msi, 'File'):
        if long_name(row['FileName']) in PROGRAMS:
            expect('msi File.Version of ' + row['File'], row['Version'], quad)
    return found


def verify_output(path):
    out = subprocess.run(['osslsigncode', 'verify', '-in', path], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    return out.stdout + out.stderr


def _pe_fields(data):
    """Offsets of a PE image's checksum and of its certificate table's entry."""
    opt = struct.unpack_from('<I', data, 0x3C)[0] + 24
    return opt + 64, opt + 96 + 4 * 8


def certificate_table(data):
    """(file offset, size) of a PE image's certificate table (its signatures)."""
    return struct.unpack_from('<II', data, _pe_fields(data)[1])


def mask_signature_fields(data):
    """A PE image with the fields that signing changes in its header zeroed."""
    checksum, table = _pe_fields(data)
    out = bytearray(data)
    out[checksum:checksum + 4] = bytes(4)
    out[table:table + 8] = bytes(8)
    return bytes(out)


# ---- broken copies of the package's tables, one a rule ----------------------------

def _row(pkg, table, column, key):
    return next(r for r in pkg.tables[table] if r[column] == key)


def _edit(table, column, key, **values):
    return lambda pkg: _row(pkg, table, column, key).update(values)


def _drop(table, column, key):
    return lambda pkg: pkg.tables[table].remove(_row(pkg, table, column, key))


def _add(table, **row):
    return lambda pkg: pkg.tables[table].append(row)


def _key_path_edit(component, **values):
    def change(pkg):
        key = _row(pkg, 'Component', 'Component', component)['KeyPath']
        _row(pkg, 'Registry', 'Registry', key).update(values)
    return change


def _summary(field, value):
    return lambda pkg: pkg.summary.update({field: value})


# (rule, the change, the change as a function of a Package, what a finding names)
BREAKS = [
    ('ICE03', 'a file without a short name', _edit('File', 'File', 'wipeguard.exe',
                                                  FileName='wipeguard.exe'), 'File wipeguard.exe'),
    ('ICE03', 'a short name that is no 8.3 name',
     _edit('File', 'File', 'trace_reader.exe', FileName='TRACE_READER.EXE|trace_reader.exe'),
     'File trace_reader.exe'),
    ('ICE03', 'a folder without a short name',
     _edit('Directory', 'Directory', 'INSTALLDIR', DefaultDir='wipeguard'), 'Directory INSTALLDIR'),
    ('ICE03', 'a shortcut without a short name',
     _edit('Shortcut', 'Shortcut', 'wipeguard', Name='wipeguard'), 'Shortcut wipeguard'),
    ('File.Version and File.Language', 'no version',
     _edit('File', 'File', 'wipeguard.exe', Version=''), 'File wipeguard.exe'),
    ('File.Version and File.Language', 'the reader as an unversioned file',
     _edit('File', 'File', 'trace_reader.exe', Version='', Language=''), 'File trace_reader.exe'),
    ('File.Version and File.Language', 'another language',
     _edit('File', 'File', 'wipeguard.exe', Language='1031'), 'File wipeguard.exe'),
    ('File.Version and File.Language', 'a hash of a versioned file',
     _add('MsiFileHash', File_='wipeguard.exe', Options='0', HashPart1='1', HashPart2='2',
          HashPart3='3', HashPart4='4'), 'MsiFileHash wipeguard.exe'),
    ('File.Version and File.Language', 'a version for a text',
     _edit('File', 'File', 'README.txt', Version='1.0.0.0'), 'File README.txt'),
    ('File.Attributes checksum', 'no checksum bit on a program',
     _edit('File', 'File', 'trace_reader.exe', Attributes='512'), 'File trace_reader.exe'),
    ('File.Attributes checksum', 'the checksum bit on a text',
     _edit('File', 'File', 'LICENSE', Attributes='1536'), 'File LICENSE'),
    ('ICE38', 'a key path under HKLM', _key_path_edit('Programs', Root='2'), 'Component Programs'),
    ('ICE38', 'a file as key path',
     _edit('Component', 'Component', 'UserProgramsFolder', Attributes='0'),
     'Component UserProgramsFolder'),
    ('ICE43', "the shortcut's key path in another component",
     _key_path_edit('StartMenuShortcut', Component_='Programs'), 'Component StartMenuShortcut'),
    ('ICE57', 'an HKLM value beside HKCU ones',
     _add('Registry', Registry='machine', Root='2', Key='Software\\x', Name='', Value='1',
          Component_='Programs'), 'Component Programs'),
    ('ICE57', 'ALLUSERS=1 puts the shortcut in the all-users Start menu',
     _add('Property', Property='ALLUSERS', Value='1'), 'Component StartMenuShortcut'),
    ('ICE64', 'a folder in the profile that stays',
     _drop('RemoveFile', 'DirProperty', 'INSTALLDIR'), 'Directory INSTALLDIR'),
    ('ICE90', 'a shortcut in a public property folder of the profile',
     _edit('Shortcut', 'Shortcut', 'wipeguard', Directory_='INSTALLDIR'), 'Shortcut wipeguard'),
    ("ICE91's condition", 'no launch condition', _drop('LaunchCondition', 'Condition', 'NOT ALLUSERS'),
     'File wipeguard.exe'),
    ("ICE91's condition", 'a condition that stops everybody',
     _edit('LaunchCondition', 'Condition', 'NOT ALLUSERS', Condition='ALLUSERS'),
     "LaunchCondition 'ALLUSERS'"),
    ("ICE91's condition", 'a message that does not say what to do',
     _edit('LaunchCondition', 'Condition', 'NOT ALLUSERS', Description='Not for all users.'),
     "LaunchCondition 'NOT ALLUSERS'"),
    ('shortcut icon', 'an .ico named icon for an .exe',
     _edit('Shortcut', 'Shortcut', 'wipeguard', Icon_='wipeguard.ico'), 'Shortcut wipeguard'),
    ('summary information', 'the version in the subject', _summary('Subject', 'wipeguard 0.97'),
     'Summary Subject'),
    ('summary information', 'comments of our own', _summary('Comments', 'Covers the screens.'),
     'Summary Comments'),
    ("the user's period kept", 'removed with the package',
     _edit('Component', 'Component', 'InstallPeriod', Attributes='132'), 'Component InstallPeriod'),
    ("the user's period kept", 'written over the stored one',
     _edit('Component', 'Component', 'InstallPeriod', Attributes='20'), 'Component InstallPeriod'),
    ("the user's period kept", 'keyed by a value of the installer',
     lambda pkg: _row(pkg, 'Component', 'Component', 'InstallPeriod').update(
         KeyPath=_row(pkg, 'Component', 'Component', 'Programs')['KeyPath']),
     'Component InstallPeriod'),
    ("the user's period kept", 'written without the property',
     _edit('Component', 'Component', 'InstallPeriod', Condition=''), 'Component InstallPeriod'),
]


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
