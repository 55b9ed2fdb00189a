"""An install by hand into a scratch DESTDIR, then the uninstall target, for a plain prefix and
odd ones: no file of the tool may remain, nor any folder the install made, and everything that
stood before the install stays (folders that were there, empty or not, and the user's own
files), and what only the packages hold (lintian overrides, the RPM's licence folder) must
never have been installed. Installed twice, it is removed all the same. And, as root, into
/usr of a mount namespace of its own: a folder that the install made, but that a package of
the system owns, stays. The build's own lists of installed files are kept as they were.

    python3 tests/uninstall_test.py BUILD SCRATCH
"""

import os
import shutil
import subprocess
import sys
import tempfile

import install_lists

INSTALLED = ["bin/orvinta", "bin/orvinta-bridge-sim", "share/man/man1/orvinta.1.gz",
             "share/bash-completion/completions/orvinta",
             "share/fish/vendor_completions.d/orvinta.fish",
             "share/doc/orvinta/orvinta0.conf.example", "share/doc/orvinta/README",
             "share/doc/orvinta/copyright", "share/doc/orvinta/changelog.gz"]
# Folders that stand before the install, as a system's do: another package's completion
# folders, a zsh's own, the prefix's bin.
BEFORE = ["share/fish/vendor_completions.d", "share/zsh/site-functions",
          "share/zsh/vendor-completions", "bin"]
# A plain prefix, ones that would be patterns or lists if taken as such, and one with a
# namesake beside it that the uninstall must not take for its own.
PREFIXES = ["/usr", "/usr/local", "/opt/c++", "/opt/x(1)", "/opt/a[b]", "/opt/it's a=b", "/opt/a;b",
            "/opt/$HOME *?"]


def tree(root):
    found = []
    for folder, folders, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, name), root) for name in folders + files]
    return sorted(found)


def check(build, scratch, prefix, mine, before=(), installs=1):
    shutil.rmtree(scratch, ignore_errors=True)
    root = scratch + prefix
    os.makedirs(scratch)
    for folder in before:
        os.makedirs(os.path.join(root, folder))
    standing = tree(scratch)
    env = dict(os.environ, DESTDIR=scratch)
    for _ in range(installs):
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env, check=True,
                       stdout=subprocess.DEVNULL)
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
    expected = set(standing)
    for path in kept:
        path = os.path.relpath(path, scratch)
        while path:
            expected.add(path)
            path = os.path.dirname(path)
    left = tree(scratch)
    assert left == sorted(expected), "the uninstall from %s left %s, not %s" % (
        prefix, left, sorted(expected))


# A folder that a package of this machine owns (bash-completion's), and that the install under
# /usr writes into.
CLAIMED = "/usr/share/bash-completion/completions"


def claimed(build, scratch):
    """In a mount namespace of its own, where /usr is an overlay whose changes go to a scratch
    tmpfs: CLAIMED taken away, as if its package had come after the install, which then makes
    it; the uninstall leaves it, since the package owns it."""
    subprocess.run(["mount", "-t", "tmpfs", "orvinta-claimed", scratch], check=True)
    os.makedirs(scratch + "/upper")
    os.makedirs(scratch + "/work")
    subprocess.run(["mount", "-t", "overlay", "orvinta-claimed", "-o",
                    "lowerdir=/usr,upperdir=%s/upper,workdir=%s/work" % (scratch, scratch),
                    "/usr"], check=True)
    # Nothing below is done to a /usr that is not the overlay.
    with open("/proc/self/mounts") as mounts:
        assert any(line.split()[:3] == ["orvinta-claimed", "/usr", "overlay"]
                   for line in mounts), "/usr is not the scratch overlay"
    shutil.rmtree(CLAIMED)
    subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], check=True,
                   stdout=subprocess.DEVNULL)
    assert os.path.isdir(CLAIMED), "the install made no %s" % CLAIMED
    subprocess.run(["cmake", "--build", build, "--target", "uninstall"], check=True,
                   stdout=subprocess.DEVNULL)
    assert not os.path.exists("/usr/bin/orvinta"), "the uninstall left /usr/bin/orvinta"
    assert os.path.isdir(CLAIMED), "the uninstall removed %s, which a package owns" % CLAIMED


def claimed_in_a_namespace(build):
    owner = subprocess.run(["dpkg-query", "-S", CLAIMED], capture_output=True, text=True) \
        if shutil.which("dpkg-query") else None
    if os.geteuid() != 0 or not shutil.which("unshare") or not owner or owner.returncode:
        print("skipped: a folder a package owns, made by the install (it takes root, unshare "
              "and a package that owns %s)" % CLAIMED)
        return
    # The scratch folder's mounts go with the namespace; the folder itself is this one's.
    with tempfile.TemporaryDirectory(prefix="orvinta-claimed-") as scratch:
        subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                        os.path.abspath(__file__), "claimed", build, scratch], check=True,
                       timeout=50)


def main():
    if sys.argv[1] == "claimed":
        claimed(*sys.argv[2:4])
        return
    build, scratch = sys.argv[1:3]
    with install_lists.kept(build):
        try:
            for prefix in PREFIXES:
                check(build, scratch, prefix, mine=True)
            # With nothing of the user's, nothing of the install is left, under any prefix.
            for prefix in ("/usr/local", "/opt/orvinta"):
                check(build, scratch, prefix, mine=False)
            # The folders that stood before, empty, stay.
            for prefix in ("/usr", "/usr/local"):
                check(build, scratch, prefix, mine=False, before=BEFORE)
            # Installed twice, what the first made is still the install's own.
            check(build, scratch, "/opt/orvinta", mine=False, installs=2)
            check(build, scratch, "/usr/local", mine=True, before=BEFORE, installs=2)
            claimed_in_a_namespace(build)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
