"""Writes an update bundle (.tar.gz of an install tree) for the updater's tests.

Usage: make_bundle.py KIND OUT [VERSION]. "good" is a well-formed tree with an executable bin/qor
that prints VERSION; every other kind adds one fault the installer must refuse.
"""

import io
import sys
import tarfile


def add_file(tar, name, data, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


def add_special(tar, name, kind, target="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    info.mode = mode
    if kind == tarfile.CHRTYPE:
        info.devmajor, info.devminor = 1, 3
    tar.addfile(info)


def write(kind, out, version):
    with tarfile.open(out, "w:gz") as tar:
        folder = tarfile.TarInfo("./bin")
        folder.type = tarfile.DIRTYPE
        folder.mode = 0o755
        tar.addfile(folder)
        program = ("#!/bin/sh\necho %s\n" % version).encode()
        if kind != "no_program":
            add_file(tar, "./bin/qor", program, 0o644 if kind == "no_exec" else 0o755)
        add_file(tar, "./share/qor/version.txt", version.encode())
        add_file(tar, "./.user-bundle", b"")
        if kind == "dotdot":
            add_file(tar, "./bin/../../escaped.txt", b"out")
        elif kind == "absolute":
            add_file(tar, "/tmp/qor-absolute-escape.txt", b"out")
        elif kind == "symlink_out":
            add_special(tar, "./share/outside", tarfile.SYMTYPE, "../../..")
        elif kind == "symlink_absolute":
            add_special(tar, "./share/etc", tarfile.SYMTYPE, "/etc")
        elif kind == "hardlink_out":
            add_special(tar, "./share/passwd", tarfile.LNKTYPE, "../../etc/passwd")
        elif kind == "device":
            add_special(tar, "./share/null", tarfile.CHRTYPE)
        elif kind == "fifo":
            add_special(tar, "./share/pipe", tarfile.FIFOTYPE)
        elif kind == "program_symlink":
            add_special(tar, "./bin/qor-link", tarfile.SYMTYPE, "qor")
        elif kind not in ("good", "no_exec", "no_program"):
            raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "9.9.9")
