"""Helpers for the package tests: build the release from a clean copy of the
tracked tree, and read the Windows Installer package's tables with msitools'
msiinfo. Every command here has a deadline."""

import os
import re
import shutil
import subprocess
import tempfile
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
VERSION = '0.97'
NAME = 'wipeguard-%s-win32' % VERSION


def tracked_files(repo=REPO):
    """The files a fresh clone would have: git's list, or the tree without
    build output when this is not a checkout."""
    try:
        out = subprocess.run(['git', '-C', repo, 'ls-files', '-z'], check=True,
                             capture_output=True, timeout=30).stdout
        return [f for f in out.decode().split('\0') if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for root, dirs, names in os.walk(repo):
            dirs[:] = [d for d in dirs if d not in ('build', '.git', '__pycache__')]
            files += [os.path.relpath(os.path.join(root, n), repo) for n in names]
        return files


def win_path(path):
    """The Windows name of a host file: Wine maps the host's / to Z:."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


class Release:
    """scripts/package.sh run on a copy of the tracked tree in parent/name;
    with version, the copy's project version is that one instead. zip and msi
    are the paths the command printed; close() removes the copy and the
    build."""

    def __init__(self, parent, name, version=None):
        self.tmp = os.path.join(parent, name)
        self.src = os.path.join(self.tmp, 'src')
        for f in tracked_files():
            dest = os.path.join(self.src, f)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy2(os.path.join(REPO, f), dest)
        if version:
            cmake_lists = os.path.join(self.src, 'CMakeLists.txt')
            with open(cmake_lists) as f:
                text = f.read()
            changed = re.sub(r'^project\(wipeguard VERSION [0-9.]+', 'project(wipeguard VERSION '
                             + version, text, count=1, flags=re.M)
            assert changed != text, 'no project version in CMakeLists.txt'
            with open(cmake_lists, 'w') as f:
                f.write(changed)
        self.version = version or VERSION
        self.build = os.path.join(self.tmp, 'build')
        self.zip, self.msi = self.package()
        # What the zip holds, by name within its top folder.
        with zipfile.ZipFile(self.zip) as z:
            self.files = {n.split('/', 1)[1]: z.read(n) for n in z.namelist()
                          if not n.endswith('/')}

    def package(self):
        """Runs the package command; (zip path, msi path) as it prints them."""
        out = subprocess.run(['bash', os.path.join(self.src, 'scripts', 'package.sh'), self.build],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise AssertionError('package.sh failed:\n' + out.stdout + out.stderr)
        lines = out.stdout.strip().splitlines()
        return lines[-2], lines[-1]

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def msiinfo(*args):
    # In a directory of its own: exporting a table with a binary column
    # writes that column's data to files under the working directory.
    with tempfile.TemporaryDirectory(prefix='wipeguard-msiinfo-') as cwd:
        return subprocess.run(['msiinfo'] + [os.path.abspath(a) if a.endswith('.msi') else a
                                             for a in args], cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, check=True, timeout=60).stdout


def table(msi, name):
    """The rows of one table as dicts of column -> text. msiinfo export gives
    the column names, their types, the table's name and keys, then one
    tab-separated row a line."""
    lines = msiinfo('export', msi, name).decode('utf-8').split('\r\n')
    columns = lines[0].split('\t')
    return [dict(zip(columns, l.split('\t'))) for l in lines[3:] if l]


def summary(msi):
    """The summary information stream as field name -> text."""
    out = {}
    for line in msiinfo('suminfo', msi).decode('utf-8').splitlines():
        key, _, value = line.partition(': ')
        out[key] = value
    return out


def stream(msi, name):
    return msiinfo('extract', msi, name)
