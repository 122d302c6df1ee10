#!/usr/bin/env python3
"""Builds the release package from a clean copy of the source tree and checks
what a Windows user gets: the two programs (32-bit, the right subsystems, the
icon and version block in wipeguard.exe), the README and the license."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOP = 'wipeguard-0.97-win32/'


def tracked_files():
    """The files a fresh clone would have: git's list, or the tree without
    build output when this is not a checkout."""
    try:
        out = subprocess.run(['git', '-C', REPO, 'ls-files', '-z'], check=True,
                             capture_output=True, timeout=30).stdout
        return [f for f in out.decode().split('\0') if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for root, dirs, names in os.walk(REPO):
            dirs[:] = [d for d in dirs if d not in ('build', '.git', '__pycache__')]
            files += [os.path.relpath(os.path.join(root, n), REPO) for n in names]
        return files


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
        src = os.path.join(cls.tmp, 'src')
        for f in tracked_files():
            dest = os.path.join(src, f)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy2(os.path.join(REPO, f), dest)
        out = subprocess.run(['bash', os.path.join(src, 'scripts', 'package.sh'),
                              os.path.join(cls.tmp, 'build')],
                             capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise AssertionError('package.sh failed:\n' + out.stdout + out.stderr)
        cls.zip_path = out.stdout.strip().splitlines()[-1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_zip_is_named_for_the_version_and_holds_exactly_the_release(self):
        self.assertEqual('wipeguard-0.97-win32.zip', os.path.basename(self.zip_path))
        with zipfile.ZipFile(self.zip_path) as z:
            names = sorted(n for n in z.namelist() if not n.endswith('/'))
        self.assertEqual(sorted(TOP + n for n in
                                ('LICENSE', 'README.md', 'trace_reader.exe', 'wipeguard.exe')),
                         names)

    def test_programs_are_32_bit_with_their_subsystems_and_resources(self):
        with zipfile.ZipFile(self.zip_path) as z:
            app = z.read(TOP + 'wipeguard.exe')
            reader = z.read(TOP + 'trace_reader.exe')
        self.assertEqual((0x14C, 2), pe_header(app)[:2], 'i386, GUI')
        self.assertEqual((0x14C, 3), pe_header(reader)[:2], 'i386, console')
        # Icon (3), bitmap (2), menu (4), dialog (5), icon group (14) and the
        # version block (16): what Explorer shows in the file's properties.
        self.assertTrue({2, 3, 4, 5, 14, 16} <= resource_types(app), resource_types(app))

    def test_readme_and_license_are_the_trees_own(self):
        with zipfile.ZipFile(self.zip_path) as z:
            for name in ('README.md', 'LICENSE'):
                with open(os.path.join(REPO, name), 'rb') as f:
                    self.assertEqual(f.read(), z.read(TOP + name), name)


if __name__ == '__main__':
    sys.exit(unittest.main())
