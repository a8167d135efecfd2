"""Writes an update bundle (.tar.gz of an install tree) for the updater's tests.

Usage: make_bundle.py KIND OUT [VERSION [PLATFORM]]. "good" is a well-formed tree with an
executable bin/qor that prints VERSION and the marker .user-bundle naming "qor VERSION PLATFORM"
(PLATFORM linux-x86_64 unless given); "special_modes" holds entries with setuid, setgid, sticky and
group or other write bits; "read_only_folders" and "closed_folder" a folder of mode 0555 or 0000
with a file in it; "large_file" a file of 2 MiB; every other kind adds one fault the installer must
refuse. Entries are owned by the user who runs this.
"""

import io
import os
import sys
import tarfile


def owned(info):
    info.uid, info.gid = os.getuid(), os.getgid()
    return info


def add_file(tar, name, data, mode=0o644):
    info = owned(tarfile.TarInfo(name))
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


def add_folder(tar, name, mode=0o755):
    info = owned(tarfile.TarInfo(name))
    info.type = tarfile.DIRTYPE
    info.mode = mode
    tar.addfile(info)


def add_special(tar, name, kind, target="", mode=0o644):
    info = owned(tarfile.TarInfo(name))
    info.type = kind
    info.linkname = target
    info.mode = mode
    if kind == tarfile.CHRTYPE:
        info.devmajor, info.devminor = 1, 3
    tar.addfile(info)


def write(kind, out, version, platform):
    with tarfile.open(out, "w:gz") as tar:
        add_folder(tar, "./bin")
        program = ("#!/bin/sh\necho %s\n" % version).encode()
        if kind != "no_program":
            add_file(tar, "./bin/qor", program, 0o644 if kind == "no_exec" else 0o755)
        add_file(tar, "./share/qor/version.txt", version.encode())
        if kind != "no_marker":
            add_file(tar, "./.user-bundle", ("qor %s %s\n" % (version, platform)).encode())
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
        elif kind == "link_chain":
            # Each link on its own stays inside; followed one through the other, esc1 leaves.
            add_folder(tar, "./x")
            add_folder(tar, "./x/y")
            add_special(tar, "./x/y/up", tarfile.SYMTYPE, "../..")
            add_special(tar, "./esc1", tarfile.SYMTYPE, "x/y/up/..")
        elif kind == "link_chain_named_first":
            # The leaving link comes before the folders and the link it goes through.
            add_special(tar, "./share/out", tarfile.SYMTYPE, "a/b/up/..")
            add_folder(tar, "./share/a")
            add_folder(tar, "./share/a/b")
            add_special(tar, "./share/a/b/up", tarfile.SYMTYPE, "../../..")
        elif kind == "hardlink_through_links":
            add_folder(tar, "./x")
            add_folder(tar, "./x/y")
            add_special(tar, "./x/y/up", tarfile.SYMTYPE, "../..")
            add_special(tar, "./esc1", tarfile.SYMTYPE, "x/y/up/..")
            add_special(tar, "./stolen", tarfile.LNKTYPE, "esc1/qor/share/qor/version.txt")
        elif kind == "hardlink_to_a_link":
            # A hard link to a link is a second link with the same text in another folder.
            add_special(tar, "./share/qor/up", tarfile.SYMTYPE, "../..")
            add_special(tar, "./up", tarfile.LNKTYPE, "share/qor/up")
        elif kind == "special_modes":
            add_file(tar, "./bin/qor-setuid", program, 0o4755)
            add_file(tar, "./share/qor/setgid-tool", program, 0o2775)
            add_folder(tar, "./share/scratch", 0o1777)
            add_file(tar, "./share/qor/everyone-writes", b"w", 0o666)
            add_folder(tar, "./share/shared", 0o2777)
        elif kind == "read_only_folders":
            add_folder(tar, "./share/locked", 0o555)
            add_file(tar, "./share/locked/page.html", b"<p>kept</p>")
        elif kind == "closed_folder":
            add_folder(tar, "./share/closed", 0o000)
            add_file(tar, "./share/closed/page.html", b"<p>closed</p>")
        elif kind == "large_file":
            # 2 MiB that compress to a few KiB: small to download, large to unpack.
            add_file(tar, "./share/qor/large.bin", b"0123456789abcdef" * (128 * 1024))
        elif kind not in ("good", "no_exec", "no_program", "no_marker"):
            raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "9.9.9",
          sys.argv[4] if len(sys.argv) > 4 else "linux-x86_64")
