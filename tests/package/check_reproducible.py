#!/usr/bin/env python3
"""The release is reproducible: one commit, cloned twice into folders of
other names and depths and built one after the other (so at other times),
gives the same bytes for both programs, the zip, the Windows Installer
package and SHA256SUMS, dated as the commit. Signed with one certificate,
the two builds are the same bytes too (the signing time is the commit's, or
the certificate's start where that is later, fixed either way).
The commit is this tree's HEAD: what is not committed is not tested here."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import release

PROGRAMS = ['trace_reader.exe', 'wipeguard.exe']


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


class Reproducible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.commit = release.head_commit()
        except (OSError, subprocess.CalledProcessError):
            raise unittest.SkipTest('not a git checkout: no commit to clone')
        cls.tmp = tempfile.mkdtemp(prefix='wipeguard-reproducible-')
        try:
            cls.builds = []
            for name in ('one', os.path.join('a-second-clone', 'somewhere', 'deeper')):
                source = release.clone(cls.tmp, name, cls.commit)
                cls.builds.append(release.Release(cls.tmp, name, source=source))
                # Another second on the clock for the next build.
                time.sleep(2)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def assert_same_release(self, first, second):
        for name in PROGRAMS:
            with self.subTest(file=name):
                a, b = first.files[name], second.files[name]
                self.assertTrue(a == b, '%s differs from byte %d on' % (name, first_difference(a, b)))
        for label in ('zip', 'msi', 'sums'):
            with self.subTest(file=label):
                with open(getattr(first, label), 'rb') as f, open(getattr(second, label), 'rb') as g:
                    a, b = f.read(), g.read()
                self.assertTrue(a == b, '%s differs from byte %d on' % (label, first_difference(a, b)))

    def test_two_clones(self):
        """Two clean clones of one commit build the same bytes."""
        self.assert_same_release(*self.builds)

    def test_dated_as_commit(self):
        """The release is dated as its commit."""
        epoch = int(subprocess.run(['git', '-C', release.REPO, 'log', '-1', '--format=%ct',
                                    self.commit], stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, check=True, timeout=30).stdout)
        when = time.gmtime(epoch)
        with zipfile.ZipFile(self.builds[0].zip) as z:
            self.assertEqual({when[:5] + (when[5] // 2 * 2,)}, {i.date_time for i in z.infolist()})
        summary = {r['PropertyId']: r['Value']
                   for r in release.table(self.builds[0].msi, '_SummaryInformation')}
        self.assertEqual(time.strftime('%Y/%m/%d %H:%M:%S', when), summary['12'])

    def test_signed_builds(self):
        """Signed with one certificate, the two builds are the same bytes."""
        cert = release.Certificate(os.path.join(self.tmp, 'certificate'))
        env = {'WIPEGUARD_SIGN_PFX': cert.pfx, 'WIPEGUARD_SIGN_PASSWORD_FILE': cert.password_file}
        signed = []
        for build in self.builds:
            again = release.Release(self.tmp, os.path.relpath(build.tmp, self.tmp) + '-signed',
                                    source=build.src, env=env)
            self.assertEqual(0, cert.verify(again.msi)[0])
            signed.append(again)
        self.assert_same_release(*signed)


if __name__ == '__main__':
    sys.exit(unittest.main())
