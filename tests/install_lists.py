"""The build's lists of what `cmake --install` wrote (CMake's install_manifest.txt and the
uninstall target's installed_files.txt and installed_folders.txt), which a test's own installs
write again: kept as they were, or absent as they were, around the test."""

import contextlib
import os

NAMES = ("install_manifest.txt", "installed_files.txt", "installed_folders.txt")


@contextlib.contextmanager
def kept(build):
    lists = [os.path.join(build, name) for name in NAMES]
    saved = {}
    for path in lists:
        if os.path.exists(path):
            with open(path, "rb") as file:
                saved[path] = file.read()
    try:
        yield
    finally:
        for path in lists:
            if path in saved:
                with open(path, "wb") as file:
                    file.write(saved[path])
            elif os.path.exists(path):
                os.remove(path)
