"""An install by hand into a scratch DESTDIR, then the uninstall target, for a plain prefix and
odd ones: no file of the tool may remain, nor any folder but the prefix's standard ones (even
empty) and the user's own files, and what only the packages hold (lintian overrides, the RPM's
licence folder) must never have been installed. The build's own lists of installed files are
kept as they were.

    python3 tests/uninstall_test.py BUILD SCRATCH
"""

import os
import shutil
import subprocess
import sys

import install_lists

INSTALLED = ["bin/orvinta", "bin/orvinta-bridge-sim", "share/man/man1/orvinta.1.gz",
             "share/bash-completion/completions/orvinta",
             "share/fish/vendor_completions.d/orvinta.fish",
             "share/doc/orvinta/orvinta0.conf.example", "share/doc/orvinta/README",
             "share/doc/orvinta/copyright", "share/doc/orvinta/changelog.gz"]
STANDARD = ["bin", "share", "share/doc", "share/man", "share/man/man1"]
# A plain prefix, ones that would be patterns or lists if taken as such, and one with a
# namesake beside it that the uninstall must not take for its own.
PREFIXES = ["/usr", "/usr/local", "/opt/c++", "/opt/x(1)", "/opt/a[b]", "/opt/it's a=b", "/opt/a;b",
            "/opt/$HOME *?"]


def tree(root):
    found = []
    for folder, folders, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, name), root) for name in folders + files]
    return sorted(found)


def check(build, scratch, prefix, mine):
    shutil.rmtree(scratch, ignore_errors=True)
    env = dict(os.environ, DESTDIR=scratch)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    root = scratch + prefix
    # zsh's completion goes where that zsh looks: Debian's packages' folder under /usr, and
    # site-functions under any other prefix (/usr/local's is on zsh's own path).
    zsh = "vendor-completions" if prefix == "/usr" else "site-functions"
    missing = [path for path in INSTALLED + ["share/zsh/%s/_orvinta" % zsh]
               if not os.path.exists(os.path.join(root, path))]
    assert not missing, "the install to %s wrote no %s" % (prefix, missing)
    for package_only in ("share/lintian", "share/licenses"):
        assert not os.path.exists(os.path.join(root, package_only)), \
            "an install by hand wrote a package's %s" % package_only
    kept = []
    if mine:
        # A file of the user's own beside the tool's stays, and so does its folder.
        kept.append(os.path.join(root, "share/doc/mine.txt"))
    if ";" in prefix:
        kept.append(scratch + prefix.split(";")[0])
    for path in kept:
        with open(path, "w") as file:
            file.write("kept\n")
    subprocess.run(["cmake", "--build", build, "--target", "uninstall"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    under = prefix[1:]
    expected = {os.path.dirname(under), under} - {""}
    expected.update(os.path.join(under, folder) for folder in STANDARD)
    expected.update(os.path.relpath(path, scratch) for path in kept)
    left = tree(scratch)
    assert left == sorted(expected), "the uninstall from %s left %s, not %s" % (
        prefix, left, sorted(expected))


def main():
    build, scratch = sys.argv[1:3]
    with install_lists.kept(build):
        try:
            for prefix in PREFIXES:
                check(build, scratch, prefix, mine=True)
            # With nothing of the user's, the standard folders stay all the same.
            check(build, scratch, "/usr/local", mine=False)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
