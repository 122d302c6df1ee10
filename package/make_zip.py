#!/usr/bin/env python3
"""Makes the release's zip from the staged files, the same bytes from the
same files: one top folder, its files and folders in name order (each
folder before what it holds), every entry dated
SOURCE_DATE_EPOCH (UTC, and never before 1980, where zip dates begin), with
Unix permissions only (programs 755, the rest 644) and no owner, no extra
time fields, no other trace of the machine that made it. (cpack's zip keeps
each file's access and change times and its owner, which no two builds
share.)

    make_zip.py STAGE_PARENT TOP_FOLDER OUT.zip

packs STAGE_PARENT/TOP_FOLDER as TOP_FOLDER/ in OUT.zip.
"""

import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
UNIX = 3
FILE_MODE, PROGRAM_MODE, FOLDER_MODE = 0o100644, 0o100755, 0o040755


def entry(name, epoch, mode):
    info = zipfile.ZipInfo(name, time.gmtime(max(epoch, ZIP_EPOCH))[:6])
    info.create_system = UNIX
    info.external_attr = mode << 16
    if mode == FOLDER_MODE:
        info.external_attr |= 0x10  # the MS-DOS folder bit
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def release_entries(folder):
    """(path within folder, is a folder) of everything in it, each folder
    before what it holds, in name order."""
    out = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            out.append((name, True))
            out += [(name + '/' + sub, is_dir) for sub, is_dir in release_entries(path)]
        else:
            out.append((name, False))
    return out


def make_zip(parent, top, out, epoch):
    folder = os.path.join(parent, top)
    with zipfile.ZipFile(out, 'w') as z:
        z.writestr(entry(top + '/', epoch, FOLDER_MODE), b'')
        for name, is_dir in release_entries(folder):
            if is_dir:
                z.writestr(entry(top + '/' + name + '/', epoch, FOLDER_MODE), b'')
                continue
            with open(os.path.join(folder, *name.split('/')), 'rb') as f:
                data = f.read()
            mode = PROGRAM_MODE if name.lower().endswith('.exe') else FILE_MODE
            z.writestr(entry(top + '/' + name, epoch, mode), data, zipfile.ZIP_DEFLATED, 9)


def main(argv):
    if len(argv) != 4 or 'SOURCE_DATE_EPOCH' not in os.environ:
        sys.stderr.write('usage: SOURCE_DATE_EPOCH=N make_zip.py STAGE_PARENT TOP_FOLDER OUT.zip\n')
        return 2
    make_zip(argv[1], argv[2], argv[3], int(os.environ['SOURCE_DATE_EPOCH']))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
