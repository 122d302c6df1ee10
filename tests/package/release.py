"""Helpers for the package tests: build the release from a clean copy of the
tracked tree, and read the Windows Installer package's tables with msitools'
msiinfo. Every command here has a deadline."""

import calendar
import datetime
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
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
        # What every later run of the command on this copy is given too.
        self.base_env = env
        self.zip, self.msi, self.sums = self.package({})
        # What the zip holds, by name within its top folder.
        with zipfile.ZipFile(self.zip) as z:
            self.files = {n.split('/', 1)[1]: z.read(n) for n in z.namelist()
                          if not n.endswith('/')}

    def run_package(self, env, trace=None):
        """Runs the package command on this copy with env added to the
        environment (a value of None takes that name out of it), under
        strace when trace names the file for what it sees (every program
        started, with its arguments and environment); its CompletedProcess."""
        env = dict(self.base_env, **env)
        full = dict(os.environ, **{k: v for k, v in env.items() if v is not None})
        for name in [k for k, v in env.items() if v is None]:
            full.pop(name, None)
        cmd = ['bash', os.path.join(self.src, 'scripts', 'package.sh'), self.build]
        if trace:
            cmd = ['strace', '-f', '-qq', '-v', '-s', '65536', '-e', 'trace=execve',
                   '-o', trace] + cmd
        return subprocess.run(cmd, env=full, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=900)

    def package(self, env, trace=None):
        """Runs the package command; (zip, msi, SHA256SUMS) as it prints them."""
        out = self.run_package(env, trace)
        if out.returncode != 0:
            raise AssertionError('package.sh failed:\n' + out.stdout + out.stderr)
        self.notes = out.stderr.splitlines()
        return out.stdout.strip().splitlines()[-3:]

    def outputs(self):
        """The packages and sums in the build folder, of any version."""
        return sorted(n for n in os.listdir(self.build)
                      if n == 'SHA256SUMS' or re.fullmatch(r'wipeguard-.*-win32\.(zip|msi)', n))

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


DAY = 86400


class Certificate:
    """A throwaway self-signed code-signing certificate in directory: pfx
    (PKCS#12 with its key, protected by password; an empty password makes
    one without a password), password and password_file, cert (PEM, for
    osslsigncode verify -CAfile) and subject. Valid from not_before to
    not_after (Unix times), by default from 400 days ago (before any commit
    of ours) for two days from now."""

    def __init__(self, directory, password='throwaway pass phrase', not_before=None,
                 not_after=None):
        # Imported here: only the signing tests need it.
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        from cryptography.hazmat.primitives.serialization import pkcs12
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

        os.makedirs(directory, exist_ok=True)
        now = int(time.time())
        self.not_before = now - 400 * DAY if not_before is None else int(not_before)
        self.not_after = now + 2 * DAY if not_after is None else int(not_after)
        common_name = 'wipeguard throwaway signer %d' % os.getpid()
        self.subject = '/CN=' + common_name
        self.password = password
        self.password_file = os.path.join(directory, 'password')
        self.cert = os.path.join(directory, 'cert.pem')
        self.pfx = os.path.join(directory, 'signer.pfx')
        with open(self.password_file, 'w') as f:
            f.write(password)

        def moment(t):
            return datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(moment(self.not_before)).not_valid_after(moment(self.not_after))
                .add_extension(x509.KeyUsage(True, False, False, False, False, False, False,
                                             False, False), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]),
                               critical=False)
                .sign(key, hashes.SHA256()))
        protection = (serialization.BestAvailableEncryption(password.encode()) if password
                      else serialization.NoEncryption())
        with open(self.pfx, 'wb') as f:
            f.write(pkcs12.serialize_key_and_certificates(b'signer', key, cert, None, protection))
        with open(self.cert, 'wb') as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))

    def verify(self, path):
        """osslsigncode verify of a file against this certificate: (exit code,
        output)."""
        out = subprocess.run(['osslsigncode', 'verify', '-CAfile', self.cert, '-in', path],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        return out.returncode, out.stdout + out.stderr


def signing_time(verify_output):
    """The signing time that osslsigncode verify prints, as a Unix time, or None."""
    m = re.search(r'^\s*Signing time: (\w+ +\d+ [\d:]+ \d+) GMT$', verify_output, re.M)
    if not m:
        return None
    return calendar.timegm(time.strptime(' '.join(m.group(1).split()), '%b %d %H:%M:%S %Y'))


def program_starts(trace):
    """Every program start that strace -f -e trace=execve -v wrote to the
    file trace, first the traced command itself: (program, the rest of its
    line: arguments and environment) each."""
    starts = []
    with open(trace, errors='replace') as f:
        for line in f:
            m = re.match(r'\d+ +execve\("((?:[^"\\]|\\.)*)", (.*)$', line)
            if m:
                starts.append((m.group(1), m.group(2)))
    return starts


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


def resources(data):
    """{(type, id, language): bytes} of every resource of a PE image with
    numbered type, name and language."""
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    count = struct.unpack_from('<H', data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from('<H', data, pe + 20)[0]
    sections = [struct.unpack_from('<III', data, table + 40 * i + 12) for i in range(count)]
    rva = pe_header(data)[2]

    def at(address):
        for va, raw_size, raw_ptr in sections:
            if va <= address < va + raw_size:
                return raw_ptr + address - va
        raise ValueError('address 0x%x is in no section' % address)
    base = at(rva) if rva else None

    def entries(offset):
        named, ids = struct.unpack_from('<HH', data, base + offset + 12)
        return [struct.unpack_from('<II', data, base + offset + 16 + 8 * i)
                for i in range(named, named + ids)]
    out = {}
    if base is None:
        return out
    for rtype, below in entries(0):
        for ident, langs in entries(below & 0x7FFFFFFF):
            for lang, leaf in entries(langs & 0x7FFFFFFF):
                address, size = struct.unpack_from('<II', data, base + leaf)
                out[(rtype, ident, lang)] = data[at(address):at(address) + size]
    return out


def version_block(data):
    """(file version, product version, {string name: text}) of the first
    version resource (type 16) of a PE image, the versions as "a.b.c.d"."""
    block = next(v for (t, _, _), v in sorted(resources(data).items()) if t == 16)

    def walk(pos, end):
        while pos + 6 <= end:
            length, value_length, kind = struct.unpack_from('<HHH', block, pos)
            if not length:
                return
            key_end = pos + 6
            while block[key_end:key_end + 2] != b'\0\0':
                key_end += 2
            key = block[pos + 6:key_end].decode('utf-16-le')
            value = (key_end + 2 + 3) & ~3
            yield key, value, value_length, kind, pos + length
            pos = (pos + length + 3) & ~3

    (_, fixed, _, _, end), = [b for b in walk(0, len(block)) if b[0] == 'VS_VERSION_INFO']

    def quad(at):
        ms, ls = struct.unpack_from('<II', block, at)
        return '%d.%d.%d.%d' % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for key, child, _, _, child_end in walk((fixed + 52 + 3) & ~3, end):
        if key == 'StringFileInfo':
            for _, table_at, _, _, table_end in walk(child, child_end):
                for name, value, length, _, _ in walk(table_at, table_end):
                    strings[name] = block[value:value + 2 * length].decode('utf-16-le').rstrip('\0')
    return quad(fixed + 8), quad(fixed + 16), strings


def manifest_version(data):
    """The version of the application manifest's own assemblyIdentity (type
    24) of a PE image, or None."""
    for (rtype, _, _), value in resources(data).items():
        if rtype == 24:
            m = re.search(rb'<assembly\b.*?<assemblyIdentity\b[^>]*\bversion="([^"]*)"', value, re.S)
            return m.group(1).decode() if m else None
    return None
