#!/usr/bin/env python3
"""Mends, in the Windows Installer package that wixl built, what wixl cannot
say, with msitools' msibuild (SQL on the tables; the summary information
imported as its table):

- a program with a version resource is a versioned file: the File table
  carries its version and languages, and it has no MsiFileHash row (hashes
  are for unversioned files), so that Windows Installer replaces it by
  version;
- a program whose PE checksum is valid gets msidbFileAttributesChecksum in
  File.Attributes, so that a repair can tell a damaged copy;
- the component that stores the period given with TIMEOUT has its
  condition (only with TIMEOUT, and only where no period is stored) and is
  permanent and never overwrites, so that the user's period outlives the
  package and no repair or upgrade replaces it;
- the installed-programs entry's size (ARPSIZE, in KB) is what the File
  table installs;
- the summary's dates are SOURCE_DATE_EPOCH, and its package code is derived
  from the package itself: the same sources make the same package, and any
  change in it makes another package code.

    mend_msi.py PACKAGE.msi STAGE_DIR NAMESPACE_GUID

STAGE_DIR holds the files the package was built from, by their long names.
"""

import datetime
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import uuid

FILE_ATTRIBUTE_CHECKSUM = 1024
RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
# Summary information property ids.
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
# The package code while the rest of the package is made, before it can be
# derived from the rest.
PLACEHOLDER_CODE = '{00000000-0000-0000-0000-000000000000}'
# The tools read and write the summary's dates in local time.
TOOL_ENV = dict(os.environ, TZ='UTC')


# ---- the programs: PE images ------------------------------------------------

def _u16(data, at):
    return struct.unpack_from('<H', data, at)[0]


def _u32(data, at):
    return struct.unpack_from('<I', data, at)[0]


def _pe_layout(data):
    """(offset of the optional header's checksum, data directories offset,
    sections as (virtual address, virtual size, file offset, file size)) of a
    PE image, or None for any other file."""
    if len(data) < 0x40 or data[:2] != b'MZ':
        return None
    pe = _u32(data, 0x3C)
    if data[pe:pe + 4] != b'PE\0\0':
        return None
    count, opt_size = _u16(data, pe + 6), _u16(data, pe + 20)
    opt = pe + 24
    directories = opt + (96 if _u16(data, opt) == 0x10B else 112)
    table = opt + opt_size
    sections = [struct.unpack_from('<IIII', data, table + 40 * i + 8) for i in range(count)]
    return opt + 64, directories, [(va, vsize, ptr, size) for vsize, va, size, ptr in sections]


def pe_checksum_valid(data):
    """Whether a PE image carries a checksum (not 0) that is its own: the
    16-bit one's-complement sum of the file without the checksum field,
    plus the file's length."""
    layout = _pe_layout(data)
    if not layout:
        return False
    at = layout[0]
    stored = _u32(data, at)
    body = data[:at] + b'\0\0\0\0' + data[at + 4:]
    if len(body) % 2:
        body += b'\0'
    total = sum(struct.unpack('<%dH' % (len(body) // 2), body))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return stored != 0 and stored == total + len(data)


def _file_offset(sections, rva):
    for va, vsize, ptr, size in sections:
        if va <= rva < va + max(vsize, size):
            return ptr + rva - va
    raise ValueError('address 0x%x is in no section' % rva)


def _version_resource(data):
    """The bytes of a PE image's first version resource, or None."""
    layout = _pe_layout(data)
    if not layout:
        return None
    _, directories, sections = layout
    rva = _u32(data, directories + 2 * 8)
    if not rva:
        return None
    base = _file_offset(sections, rva)

    def entries(directory):
        named, ids = struct.unpack_from('<HH', data, directory + 12)
        return [struct.unpack_from('<II', data, directory + 16 + 8 * i) for i in range(named + ids)]

    # Type, then name, then language: the first of each below the version type.
    found = [off for name, off in entries(base) if name == RT_VERSION]
    if not found:
        return None
    node = found[0]
    while node & 0x80000000:
        below = entries(base + (node & 0x7FFFFFFF))
        if not below:
            return None
        node = below[0][1]
    data_rva, size = struct.unpack_from('<II', data, base + node)
    start = _file_offset(sections, data_rva)
    return data[start:start + size]


def _align4(n):
    return (n + 3) & ~3


def _blocks(res, start, end):
    """The version blocks between start and end: (key, value offset, value
    length, block end) each."""
    pos = start
    while pos + 6 <= end:
        length, value_length, _ = struct.unpack_from('<HHH', res, pos)
        if length == 0:
            return
        key_end = pos + 6
        while res[key_end:key_end + 2] != b'\0\0':
            key_end += 2
        yield (res[pos + 6:key_end].decode('utf-16-le'), _align4(key_end + 2), value_length,
               pos + length)
        pos = _align4(pos + length)


def pe_version(data):
    """(file version "a.b.c.d", languages as decimal ids) from a PE image's
    version resource, or None when it has none."""
    res = _version_resource(data)
    if not res:
        return None
    root = list(_blocks(res, 0, len(res)))
    if not root or root[0][0] != 'VS_VERSION_INFO':
        return None
    _, value, value_length, end = root[0]
    if value_length < 52 or _u32(res, value) != FIXED_FILE_INFO_SIGNATURE:
        return None
    ms, ls = _u32(res, value + 8), _u32(res, value + 12)
    version = '%d.%d.%d.%d' % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    languages = []
    for key, child, child_length, child_end in _blocks(res, _align4(value + value_length), end):
        if key != 'VarFileInfo':
            continue
        for var, var_value, var_length, _ in _blocks(res, child, child_end):
            if var == 'Translation':
                for i in range(0, var_length - 3, 4):
                    language = _u16(res, var_value + i)
                    if language not in languages:
                        languages.append(language)
    return version, [str(language) for language in languages]


# ---- the package: msitools ---------------------------------------------------

def export(msi, table):
    """The rows of one table as dicts of column -> text (in a directory of its
    own: a table with a binary column writes files there)."""
    with tempfile.TemporaryDirectory(prefix='mend-msi-') as cwd:
        out = subprocess.run(['msiinfo', 'export', msi, table], cwd=cwd, env=TOOL_ENV,
                             stdin=subprocess.DEVNULL, capture_output=True, check=True,
                             timeout=60).stdout
    lines = out.decode('utf-8').split('\r\n')
    columns = lines[0].split('\t')
    return [dict(zip(columns, line.split('\t'))) for line in lines[3:] if line]


def msibuild(msi, args, cwd=None):
    subprocess.run(['msibuild', msi] + args, cwd=cwd, env=TOOL_ENV, stdin=subprocess.DEVNULL,
                   check=True, timeout=60)


def _sql_text(text):
    if "'" in text:
        raise ValueError('a quote in %r' % text)
    return "'%s'" % text


def file_table_queries(rows, stage):
    """The SQL that gives each File row what its file says of itself."""
    queries = []
    for row in rows:
        key, name = row['File'], row['FileName'].split('|')[-1]
        with open(os.path.join(stage, name), 'rb') as f:
            data = f.read()
        version = pe_version(data)
        if version:
            queries.append('UPDATE `File` SET `Version` = %s, `Language` = %s WHERE `File` = %s'
                           % (_sql_text(version[0]), _sql_text(','.join(version[1])),
                              _sql_text(key)))
            queries.append('DELETE FROM `MsiFileHash` WHERE `File_` = %s' % _sql_text(key))
        if pe_checksum_valid(data):
            attributes = int(row['Attributes'] or 0) | FILE_ATTRIBUTE_CHECKSUM
            queries.append('UPDATE `File` SET `Attributes` = %d WHERE `File` = %s'
                           % (attributes, _sql_text(key)))
    return queries


# Component attributes: kept on removal; not installed over an existing key path.
COMPONENT_PERMANENT, COMPONENT_NEVER_OVERWRITE = 16, 128
# Component -> (condition, attributes added), what the WiX source cannot say.
COMPONENT_MENDS = {
    'InstallPeriod': ('TIMEOUT AND NOT STORED_TIMEOUT',
                      COMPONENT_PERMANENT | COMPONENT_NEVER_OVERWRITE),
}


def component_queries(rows):
    """The SQL that gives the components of COMPONENT_MENDS their condition
    and attributes."""
    queries = []
    for row in rows:
        mend = COMPONENT_MENDS.get(row['Component'])
        if mend:
            queries.append('UPDATE `Component` SET `Condition` = %s, `Attributes` = %d '
                           'WHERE `Component` = %s'
                           % (_sql_text(mend[0]), int(row['Attributes'] or 0) | mend[1],
                              _sql_text(row['Component'])))
    if len(queries) != len(COMPONENT_MENDS):
        raise ValueError('components to mend missing from the package: %s'
                         % sorted(set(COMPONENT_MENDS) - {r['Component'] for r in rows}))
    return queries


def arpsize_query(rows):
    """The SQL that gives the installed-programs entry its size: the files'
    bytes, in KB rounded up (Windows shows 0 without it)."""
    total = sum(int(r['FileSize']) for r in rows)
    return "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPSIZE', '%d')" % (
        (total + 1023) // 1024)


def set_summary(msi, values):
    """Replaces summary properties (id -> text) through its table form."""
    rows = export(msi, '_SummaryInformation')
    lines = ['PropertyId\tValue', 'i2\tl255', '_SummaryInformation\tPropertyId']
    for row in rows:
        pid = int(row['PropertyId'])
        lines.append('%d\t%s' % (pid, values.get(pid, row['Value'])))
    with tempfile.TemporaryDirectory(prefix='mend-msi-') as cwd:
        with open(os.path.join(cwd, '_SummaryInformation.idt'), 'wb') as f:
            f.write(('\r\n'.join(lines) + '\r\n').encode('utf-8'))
        msibuild(msi, ['-i', '_SummaryInformation.idt'], cwd=cwd)


def source_date():
    """SOURCE_DATE_EPOCH as the summary writes dates."""
    epoch = int(os.environ['SOURCE_DATE_EPOCH'])
    moment = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    return moment.strftime('%Y/%m/%d %H:%M:%S')


def mend(msi, stage, namespace):
    msi = os.path.abspath(msi)
    files = export(msi, 'File')
    queries = file_table_queries(files, stage) + [arpsize_query(files)]
    queries += component_queries(export(msi, 'Component'))
    msibuild(msi, [arg for q in queries for arg in ('-q', q)])
    date = source_date()
    set_summary(msi, {PID_CREATE_DTM: date, PID_LASTSAVE_DTM: date,
                      PID_REVNUMBER: PLACEHOLDER_CODE})
    with open(msi, 'rb') as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    code = '{%s}' % str(uuid.uuid5(uuid.UUID(namespace), digest)).upper()
    set_summary(msi, {PID_REVNUMBER: code})


def main(argv):
    if len(argv) != 4:
        sys.stderr.write('usage: mend_msi.py PACKAGE.msi STAGE_DIR NAMESPACE_GUID\n')
        return 2
    if 'SOURCE_DATE_EPOCH' not in os.environ:
        sys.stderr.write('mend_msi.py: SOURCE_DATE_EPOCH is not set\n')
        return 2
    mend(argv[1], argv[2], argv[3])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
