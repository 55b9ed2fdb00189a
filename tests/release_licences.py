#!/usr/bin/env python3
"""Every archive, Debian package and RPM of a release carries the licences of what its
binaries hold statically: musl's (in the tool), glibc's (in the stand-in), and libgcc's and
libstdc++'s with the GCC Runtime Library Exception named, each with the Debian package it came
from; the archives and the RPMs hold the texts of musl's COPYRIGHT and of the LGPL 2.1 too.

    python3 tests/release_licences.py DIST
"""

import glob
import os
import subprocess
import sys
import tarfile
import tempfile

# What the list of carried works names, in every file that ships.
NAMED = ["Files: musl/*", "Files: glibc/*", "License: LGPL-2.1+", "Files: gcc/*",
         "License: GPL-3+ with GCC-exception-3.1", "from Debian's source package musl ",
         "from Debian's source package"]
TEXTS = {"COPYRIGHT.musl": "musl as a whole is licensed under the following standard MIT license",
         "LGPL-2.1": "GNU LESSER GENERAL PUBLIC LICENSE"}


def check_list(where, text):
    missing = [words for words in NAMED if words not in text]
    assert not missing, "%s does not name %s" % (where, missing)


def check_texts(where, folder):
    for name, words in TEXTS.items():
        path = os.path.join(folder, name)
        assert os.path.isfile(path), "%s holds no %s" % (where, name)
        with open(path, encoding="utf-8") as file:
            assert words in file.read(), "%s: %s is not its text" % (where, name)


def main():
    dist = sys.argv[1]
    checked = 0
    with tempfile.TemporaryDirectory() as scratch:
        for archive in sorted(glob.glob(os.path.join(dist, "orvinta-*-linux-*.tar.gz"))):
            where = os.path.basename(archive)
            out = os.path.join(scratch, where)
            with tarfile.open(archive) as tar:
                tar.extractall(out)
            folder, = glob.glob(os.path.join(out, "orvinta-*"))
            assert os.path.isfile(os.path.join(folder, "LICENSE")), where + " holds no LICENSE"
            with open(os.path.join(folder, "LICENSES"), encoding="utf-8") as file:
                check_list(where + ": LICENSES", file.read())
            check_texts(where, folder)
            checked += 1
        for deb in sorted(glob.glob(os.path.join(dist, "orvinta_*.deb"))):
            where = os.path.basename(deb)
            out = os.path.join(scratch, where)
            subprocess.run(["dpkg-deb", "-x", deb, out], check=True)
            with open(os.path.join(out, "usr/share/doc/orvinta/copyright"), encoding="utf-8") as file:
                check_list(where + ": copyright", file.read())
            checked += 1
        for rpm in sorted(glob.glob(os.path.join(dist, "orvinta-*.rpm"))):
            where = os.path.basename(rpm)
            out = os.path.join(scratch, where)
            os.makedirs(out)
            cpio = subprocess.run(["rpm2cpio", rpm], check=True, capture_output=True).stdout
            subprocess.run(["cpio", "-id", "--quiet"], input=cpio, cwd=out, check=True)
            with open(os.path.join(out, "usr/share/doc/orvinta/copyright"), encoding="utf-8") as file:
                check_list(where + ": copyright", file.read())
            check_texts(where, os.path.join(out, "usr/share/licenses/orvinta"))
            checked += 1
    assert checked, "no archive, package or RPM in " + dist
    print("%d archives and packages carry the licences of what their binaries hold" % checked)


if __name__ == "__main__":
    main()
