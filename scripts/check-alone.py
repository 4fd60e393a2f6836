#!/usr/bin/env python3
"""Checks that every source file of the checkout compiles on its own.

    scripts/check-alone.py BUILD_DIR [JOBS [BATCHED_BUILD_DIR]]

BUILD_DIR is a configure of the project without unity batches and without
precompiled headers (-DBRACKWIND_UNITY=OFF -DBRACKWIND_PCH=OFF), with
CMAKE_EXPORT_COMPILE_COMMANDS on. Each file in its compile_commands.json is
compiled with its own flags, syntax only: a file that leans on what another
file of its batch, or the precompiled header, brought in fails here, though
the batched build hides it. Generated files in the build tree are left out,
and so are the files that BATCHED_BUILD_DIR (the batched build, with its
compile_commands.json) already compiles alone without a precompiled header,
or with one that holds only the header the file itself includes first:
fuzz targets, benchmarks, the tests' support library, and the tests' own
files where that build compiles them alone (-DBRACKWIND_TESTS_ALONE=ON).
Each result is kept by the compiler cache, when there is one.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# Options that name an output; with syntax only there is none to write.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROP_ALONE = {"-MD", "-MMD"}


def syntax_only(arguments, depfile=None):
    """The file's own compile, syntax only; with `depfile`, the compiler
    also writes the headers it read there, which the compiler cache takes
    in place of a run of the preprocessor of its own."""
    out = []
    skip = False
    for arg in arguments:
        if skip:
            skip = False
            continue
        if arg in DROP_WITH_VALUE:
            skip = True
            continue
        if arg in DROP_ALONE:
            continue
        out.append(arg)
    out.append("-fsyntax-only")
    if depfile:
        out += ["-MD", "-MF", depfile]
    return out


def first_directive(path):
    """The first preprocessor line of a file, stripped, or None."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.lstrip().startswith("#"):
                    return line.strip()
    except OSError:
        pass
    return None


def reads_only_its_first_include(path, arguments, directory):
    """A file compiled with a precompiled header that holds exactly the one
    header the file includes first: GCC reads it in that include's place,
    so the file compiled as it does alone."""
    headers = []
    for i, arg in enumerate(arguments[:-1]):
        if arg == "-include" and "cmake_pch" in arguments[i + 1]:
            pch = os.path.join(directory, arguments[i + 1])
            try:
                with open(pch, encoding="utf-8") as f:
                    headers += [line.strip() for line in f if line.lstrip().startswith("#include")]
            except OSError:
                return False
    return len(headers) == 1 and first_directive(path) == headers[0]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.realpath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    proven = set()
    if len(sys.argv) > 3:
        with open(os.path.join(sys.argv[3], "compile_commands.json"), encoding="utf-8") as f:
            for entry in json.load(f):
                path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
                arguments = entry.get("arguments") or shlex.split(entry["command"])
                if not any("cmake_pch" in arg for arg in arguments) or reads_only_its_first_include(
                        path, arguments, entry["directory"]):
                    proven.add(path)

    # Through the compiler cache when there is one: a file whose text,
    # headers and flags did not change is not compiled again.
    launcher = [shutil.which("ccache")] if shutil.which("ccache") else []
    depfiles = tempfile.TemporaryDirectory(prefix="check-alone-")
    work = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(root + os.sep) or path.startswith(build + os.sep):
            continue
        if path in work or path in proven:  # one file in several targets: once is enough
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        depfile = os.path.join(depfiles.name, f"{len(work)}.d") if launcher else None
        work[path] = (entry["directory"], launcher + syntax_only(arguments, depfile))

    def check(item):
        path, (directory, arguments) = item
        result = subprocess.run(arguments, cwd=directory, capture_output=True, text=True)
        return path, result.returncode, result.stderr

    start = time.monotonic()
    failed = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, errors in pool.map(check, sorted(work.items())):
            if code != 0:
                failed.append(path)
                print(f"{os.path.relpath(path, root)} does not compile on its own:")
                print(errors[-4000:])
    elapsed = time.monotonic() - start
    print(f"{len(work)} files checked alone in {elapsed:.0f} s, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
