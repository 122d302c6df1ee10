"""Helpers for the package tests: build the release from a clean copy of the
tracked tree, and read the Windows Installer package's tables with msitools'
msiinfo. Every command here has a deadline."""

import os
import re
import shutil
import struct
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
    """scripts/package.sh run on a copy of the tracked tree in parent/name
    (or on the tree at source, a clone made by clone()); with version, the
    copy's project version is that one instead; env adds to the command's
    environment (a certificate to sign with, say). zip, msi and sums are the
    paths the command printed, notes what it said on standard error;
    close() removes the copy and the build."""

    def __init__(self, parent, name, version=None, env=None, source=None):
        self.tmp = os.path.join(parent, name)
        self.src = source or os.path.join(self.tmp, 'src')
        if not source:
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
        env = dict(env or {})
        if not source:
            # A copy has no history: date it as its commit.
            env.setdefault('SOURCE_DATE_EPOCH', commit_time())
        self.epoch = env.get('SOURCE_DATE_EPOCH')
        self.zip, self.msi, self.sums = self.package(env)
        # What the zip holds, by name within its top folder.
        with zipfile.ZipFile(self.zip) as z:
            self.files = {n.split('/', 1)[1]: z.read(n) for n in z.namelist()
                          if not n.endswith('/')}

    def package(self, env):
        """Runs the package command; (zip, msi, SHA256SUMS) as it prints them."""
        out = subprocess.run(['bash', os.path.join(self.src, 'scripts', 'package.sh'), self.build],
                             env=dict(os.environ, **env), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=900)
        if out.returncode != 0:
            raise AssertionError('package.sh failed:\n' + out.stdout + out.stderr)
        self.notes = out.stderr.splitlines()
        return out.stdout.strip().splitlines()[-3:]

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def clone(parent, name, commit):
    """A fresh clone of this repository at commit in parent/name/src, as a
    person who builds a release gets it."""
    src = os.path.join(parent, name, 'src')
    for cmd in (['git', 'clone', '-q', '--no-checkout', REPO, src],
                ['git', '-C', src, 'checkout', '-q', '--detach', commit]):
        subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)
    return src


def commit_time():
    """The time of this tree's commit, or the start of zip dates (1980) when
    it is no checkout."""
    try:
        return subprocess.run(['git', '-C', REPO, 'log', '-1', '--format=%ct'],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              check=True, timeout=30).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return '315532800'


def head_commit():
    return subprocess.run(['git', '-C', REPO, 'rev-parse', 'HEAD'], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, check=True, timeout=30).stdout.strip()


class Certificate:
    """A throwaway self-signed code-signing certificate made with openssl in
    directory: pfx (PKCS#12 with its key), password and password_file, cert
    (PEM, for osslsigncode verify -CAfile) and subject."""

    def __init__(self, directory, password='throwaway pass phrase'):
        os.makedirs(directory, exist_ok=True)
        self.subject = '/CN=wipeguard throwaway signer %d' % os.getpid()
        self.password = password
        self.password_file = os.path.join(directory, 'password')
        self.cert = os.path.join(directory, 'cert.pem')
        self.pfx = os.path.join(directory, 'signer.pfx')
        key = os.path.join(directory, 'key.pem')
        with open(self.password_file, 'w') as f:
            f.write(password)
        for cmd in (['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                     '-keyout', key, '-out', self.cert, '-subj', self.subject,
                     '-addext', 'keyUsage=critical,digitalSignature',
                     '-addext', 'extendedKeyUsage=codeSigning'],
                    ['openssl', 'pkcs12', '-export', '-inkey', key, '-in', self.cert,
                     '-out', self.pfx, '-passout', 'file:' + self.password_file]):
            subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, check=True,
                           timeout=60)
        os.remove(key)

    def verify(self, path):
        """osslsigncode verify of a file against this certificate: (exit code,
        output)."""
        out = subprocess.run(['osslsigncode', 'verify', '-CAfile', self.cert, '-in', path],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        return out.returncode, out.stdout + out.stderr


def msiinfo(*args):
    # In a directory of its own: exporting a table with a binary column
    # writes that column's data to files under the working directory.
    with tempfile.TemporaryDirectory(prefix='wipeguard-msiinfo-') as cwd:
        # Dates as UTC.
        return subprocess.run(['msiinfo'] + [os.path.abspath(a) if a.endswith('.msi') else a
                                             for a in args], cwd=cwd, env=dict(os.environ, TZ='UTC'),
                              stdin=subprocess.DEVNULL,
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


# ---- PE images ------------------------------------------------------------------

def is_pe(data):
    if len(data) < 0x40 or data[:2] != b'MZ':
        return False
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    return data[pe:pe + 4] == b'PE\0\0'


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
