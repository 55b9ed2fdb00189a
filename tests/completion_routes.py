#!/usr/bin/env python3
"""Each shell, set up as its user has it, completes orvinta from where a way of installing put
the completion: bash through bash-completion, which ~/.bashrc loads as Debian's /etc/skel has
it; zsh with the ~/.zshrc lines that the README gives; fish by itself. The README's lines are
taken from the README.

    python3 tests/completion_routes.py install BUILD README SKIP_LOG
        `cmake --install BUILD` with the prefixes /usr, /usr/local and /opt/orvinta, each into
        a mount namespace of its own where /usr and /opt are scratch overlays, so that each
        shell looks where it looks on this machine
    python3 tests/completion_routes.py archive TARBALL README
        the archive's completion files put where the README says, under a scratch HOME
    python3 tests/completion_routes.py root ROOT ROUTE BASH ZSH FISH [BASHRC]
        the shells of another root (through chroot), with what each must answer: yes, it
        completes; no, it does not; -, not asked; bash with BASHRC (a file in ROOT) as its
        ~/.bashrc where given, else with the root's /etc/skel/.bashrc
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import install_lists

TIMEOUT = 60
# What completing "orvinta 2 br" offers, in every shell.
LINE = ["orvinta", "2", "br"]
OFFERED = ["brightness"]
COMPINIT = "autoload -Uz compinit && compinit"


def readme_code(readme, pattern):
    """The README's text in backticks (or a code block's line) that matches PATTERN."""
    with open(readme) as file:
        text = file.read()
    found = re.search(pattern, text, re.M)
    assert found, "the README says nothing that matches %r" % pattern
    return found.group(1)


class Shells:
    """bash, zsh and fish of ROOT ("/" for this machine's, else run through chroot), each run
    by a user whose HOME is new and whose rc files are the ones given."""

    def __init__(self, root="/", path="/usr/local/bin:/usr/bin:/bin", bashrc="/etc/skel/.bashrc"):
        self.root = root
        self.home = tempfile.mkdtemp(prefix="orvinta-home-", dir=os.path.join(root, "tmp"))
        self.path = path
        shutil.copy(os.path.join(root, bashrc.lstrip("/")), os.path.join(self.home, ".bashrc"))

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def inside(self, path):
        """PATH under ROOT as the root's own programs see it."""
        return "/" + os.path.relpath(path, self.root) if self.root != "/" else path

    def write(self, name, text):
        path = os.path.join(self.home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)

    def run(self, argv, cwd=None):
        env = ["HOME=" + self.inside(self.home), "PATH=" + self.path, "TERM=dumb",
               "LANG=C.UTF-8"]
        chroot = [] if self.root == "/" else ["chroot", self.root]
        done = subprocess.run(chroot + ["/usr/bin/env", "-i"] + env + argv, cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def bash(self):
        """What bash offers for LINE, or why it offers nothing."""
        words = " ".join(LINE)
        script = ('type _completion_loader >/dev/null 2>&1 || { echo "bash-completion is not '
                  'loaded"; exit; }; _completion_loader orvinta; '
                  '[ "$(complete -p orvinta)" = "complete -F _orvinta orvinta" ] || '
                  '{ echo "no completion for orvinta found: $(complete -p orvinta)"; exit; }; '
                  'COMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE="%s"; COMP_POINT=%d; '
                  '_orvinta orvinta %s %s; printf "%%s\\n" "${COMPREPLY[@]}"'
                  % (words, len(LINE) - 1, words, len(words), LINE[-1], LINE[-2]))
        return self.run(["bash", "-i", "-c", script])[1].splitlines()

    def zsh(self):
        """The function zsh's completion system calls for orvinta, or nothing."""
        return self.run(["zsh", "-i", "-c", "print -r -- ${_comps[orvinta]}"])[1].split()

    def fish(self):
        """What fish offers for LINE."""
        out = self.run(["fish", "-c", 'complete -C "%s"' % " ".join(LINE)])[1]
        return [line.split("\t")[0] for line in out.splitlines()]

    def check(self, route, bash=True, zsh=True, fish=True):
        """Asserts, for each shell, that it completes (True) or does not (False)."""
        seen = {"bash": self.bash(), "zsh": self.zsh(), "fish": self.fish()}
        wanted = {"bash": (bash, OFFERED), "zsh": (zsh, ["_orvinta"]), "fish": (fish, OFFERED)}
        for shell, (completes, offered) in wanted.items():
            if completes is None:
                continue
            assert (seen[shell] == offered) == completes, "%s: %s %s, offering %r" % (
                route, shell, "does not complete" if completes else "completes", seen[shell])
        return seen


def install_route(build, readme, prefix, scratch):
    """In a mount namespace of its own: /usr and /opt are overlays whose changes go to a
    tmpfs on the folder `scratch`, the build is installed into PREFIX, and the shells are
    asked."""
    subprocess.run(["mount", "-t", "tmpfs", "orvinta-routes", scratch], check=True)
    for folder in ("/usr", "/opt"):
        upper, work = scratch + folder + "-upper", scratch + folder + "-work"
        os.makedirs(upper)
        os.makedirs(work)
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "overlay", "orvinta-routes", "-o",
                        "lowerdir=%s,upperdir=%s,workdir=%s" % (folder, upper, work), folder],
                       check=True)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    shells = Shells(path=prefix + "/bin:/usr/local/bin:/usr/bin:/bin")
    try:
        zshrc = COMPINIT + "\n"
        if prefix == "/usr":
            shells.write(".zshrc", zshrc)
            shells.check(prefix)
            return
        # Only bash and zsh look under /usr/local by themselves; fish needs the README's line.
        fish_line = readme_code(readme, r"`(set -p fish_complete_path [^`]*)`")
        if prefix == "/usr/local":
            shells.write(".zshrc", zshrc)
            shells.check(prefix + " without setup", fish=False)
            shells.write(".config/fish/config.fish", fish_line.replace("PREFIX", prefix) + "\n")
            shells.check(prefix + " with the README's line for fish")
            return
        # Any other prefix: the README's lines for each shell.
        shells.write(".zshrc", zshrc)
        shells.check(prefix + " without setup", bash=False, zsh=False, fish=False)
        exports = readme_code(readme, r"`(export XDG_DATA_DIRS=[^`]*)`")
        fpath = readme_code(readme, r"`(fpath=\(PREFIX[^`]*)`")
        with open(os.path.join(shells.home, ".bashrc"), "r+") as file:
            skel = file.read()
            file.seek(0)
            file.write(exports.replace("PREFIX", prefix) + "\n" + skel)
        shells.write(".zshrc", fpath.replace("PREFIX", prefix) + "\n" + zshrc)
        shells.write(".config/fish/config.fish", fish_line.replace("PREFIX", prefix) + "\n")
        shells.check(prefix + " with the README's lines")
    finally:
        shells.close()


def install(build, readme, skip_log):
    reason = None
    if os.geteuid() != 0:
        reason = "it mounts overlays of /usr and /opt, which takes root"
    elif not all(shutil.which(shell) for shell in ("bash", "zsh", "fish")) or \
            not os.path.exists("/usr/share/bash-completion/bash_completion"):
        reason = "bash-completion, zsh or fish is missing (tools/install-deps installs them)"
    if reason:
        os.makedirs(os.path.dirname(skip_log), exist_ok=True)
        with open(skip_log, "a") as log:
            log.write("install.completion_routes: %s\n" % reason)
        print("skipped: " + reason)
        return
    with install_lists.kept(build):
        for prefix in ("/usr", "/usr/local", "/opt/orvinta"):
            # The scratch folder's mounts go with the namespace; the folder itself is this
            # one's, and goes after it.
            with tempfile.TemporaryDirectory(prefix="orvinta-routes-") as scratch:
                subprocess.run(["unshare", "--mount", "--propagation", "private",
                                sys.executable, os.path.abspath(__file__), "install-inside",
                                build, readme, prefix, scratch], check=True, timeout=TIMEOUT * 4)
            print("%s: bash, zsh and fish complete orvinta" % prefix)


def archive(tarball, readme):
    """The README's commands for the archive, run in the folder it unpacks to, as written."""
    block = readme_code(readme, r"^```sh\n((?:(?!```).*\n)*?.*orvinta\.bash-completion ~/\.local"
                                r"(?:(?!```).*\n)*?)```")
    fpath = readme_code(readme, r"`(fpath=\(~/[^`]*)`")
    work = tempfile.mkdtemp(prefix="orvinta-archive-")
    subprocess.run(["tar", "-xzf", tarball, "-C", work], check=True)
    folder, = glob.glob(os.path.join(work, "orvinta-*"))
    # orvinta is on PATH, as the README has it copied.
    shells = Shells(path=folder + ":/usr/bin:/bin")
    try:
        shells.write(".zshrc", fpath + "\n" + COMPINIT + "\n")
        code, out, err = shells.run(["bash", "-e", "-c", block], cwd=folder)
        assert code == 0, "the README's commands for the archive failed: %s%s" % (out, err)
        shells.check("the archive")
        print("the archive: bash, zsh and fish complete orvinta")
    finally:
        shells.close()
        shutil.rmtree(work)


def root_route(root, route, bash, zsh, fish, bashrc="/etc/skel/.bashrc"):
    """The shells of ROOT, each asked as its user has it there; prints what they answered."""
    wanted = dict(zip(("bash", "zsh", "fish"),
                      ({"yes": True, "no": False, "-": None}[answer]
                       for answer in (bash, zsh, fish))))
    shells = Shells(root=root, bashrc=bashrc)
    try:
        shells.write(".zshrc", COMPINIT + "\n")
        shells.check(route, **wanted)
    finally:
        shells.close()
    print("%s: %s" % (route, ", ".join("%s %s" % (shell, "completes" if completes else
                                                  "completes nothing")
                                       for shell, completes in wanted.items()
                                       if completes is not None)))


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "install":
        install(*args)
    elif mode == "install-inside":
        install_route(*args)
    elif mode == "archive":
        archive(*args)
    elif mode == "root":
        root_route(*args)
    else:
        sys.exit("usage: completion_routes.py install BUILD README SKIP_LOG | "
                 "archive TARBALL README | root ROOT ROUTE BASH ZSH FISH [BASHRC]")


if __name__ == "__main__":
    main()
