#!/usr/bin/env python3
"""The layers of src/, checked over its #include "..." lines.

A folder includes only folders of its own layer and of those below it; no
two folders include each other, and no two modules (a header and its
source file) do. HACKING.md's picture of the layers names the folders in
this order. Above src/platform/, no file reads errno: the platform says
why a call failed in its own codes.
Usage: layers_test.py SOURCE_DIR (the project's top folder)
"""

import re
import sys
from pathlib import Path

# Top to bottom. "x/*" stands for every folder directly under x.
LAYERS = [
    ".",                        # main.cpp
    "listing",                  # the listing run and the walk
    "util",                     # DOS path and text routines over fixed-capacity texts
    "mapping",                  # drives from QUENNET_DRIVE_*, host paths, the drives report
    "dispatch",                 # a named file opened as the image drive it holds
    "dos",                      # the DOS services and their state
    "runtime",                  # output, console, Ctrl-C, stack check, progress line
    "drives/host drives/image",  # the drive kinds
    "formats/*",                # one folder per format
    "media",                    # the floor every format stands on
    "drives",                   # the drive interface and the status codes
    "names",                    # 8.3 names, aliases, wildcards
    "platform platform/*",      # what differs by system
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(folder, layers):
    """The index of folder's layer, or None when no layer holds it."""
    for index, line in enumerate(layers):
        for pattern in line.split():
            if pattern == folder:
                return index
            if pattern.endswith("/*") and folder.startswith(pattern[:-1]) and "/" not in folder[len(pattern) - 1:]:
                return index
    return None


def folder_of(path):
    parent = str(Path(path).parent)
    return "." if parent in ("", ".") else parent


def includes(src):
    """(file, line number, included file), paths relative to src; only the
    includes that name a file of src."""
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        for number, text in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            for base in (src, path.parent):
                target = (base / match.group(1)).resolve()
                if target.is_file() and src.resolve() in target.parents:
                    yield name, number, target.relative_to(src.resolve()).as_posix()
                    break


def check_includes(src, layers):
    """The faults of the include graph, one message each."""
    faults = []
    folders = {}   # (from, to) -> first "file:line"
    modules = {}
    unplaced = set()
    for name, number, target in includes(src):
        site = f"src/{name}:{number}"
        here, there = folder_of(name), folder_of(target)
        for folder in (here, there):
            if layer_of(folder, layers) is None and folder not in unplaced:
                unplaced.add(folder)
                faults.append(f"{site}: src/{folder}/ is in no layer (tests/layers_test.py lists them)")
        if here != there:
            up_from, up_to = layer_of(here, layers), layer_of(there, layers)
            if up_from is not None and up_to is not None and up_to < up_from:
                faults.append(f"{site}: includes {target}, a layer up from src/{here}/")
            folders.setdefault((here, there), site)
        a, b = str(Path(name).with_suffix("")), str(Path(target).with_suffix(""))
        if a != b:
            modules.setdefault((a, b), site)
    for kind, edges in (("folders", folders), ("modules", modules)):
        for (a, b), site in sorted(edges.items()):
            if a < b and (b, a) in edges:
                faults.append(f"{site} and {edges[(b, a)]}: the {kind} {a} and {b} include each other")
    return faults


ERRNO = re.compile(r"\berrno\b")


def check_errno(src):
    """Above the platform, why a call failed comes from the platform's own
    codes: no file there reads errno."""
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        if name.startswith("platform/"):
            continue
        for number, text in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            code = text.split("//", 1)[0]
            if ERRNO.search(code):
                faults.append(f"src/{name}:{number}: reads errno above the platform (use LastPlatformError())")
    return faults


def check_picture(notes, layers):
    """The picture of the layers in notes names src/'s folders in the
    layers' order, every layer among them."""
    text = notes.read_text(encoding="utf-8")
    section = text.split("\n## Layers\n", 1)
    if len(section) < 2 or "```" not in section[1]:
        return [f"{notes.name}: no picture under \"## Layers\""]
    picture = section[1].split("```")[1]
    faults, seen, last = [], set(), -1
    for line in picture.splitlines():
        match = re.match(r"src/(\S*?)/?,?(\s|$)", line)
        if not match:
            continue
        folder = match.group(1) or "."
        if folder.endswith(".cpp"):
            folder = folder_of(folder)
        index = layer_of(folder, layers)
        if index is None:
            faults.append(f"{notes.name}: src/{match.group(1)} is in no layer")
            continue
        if index < last:
            faults.append(f"{notes.name}: src/{match.group(1)} is drawn below a lower layer")
        last = max(last, index)
        seen.add(index)
    for index, line in enumerate(layers):
        if index not in seen:
            faults.append(f"{notes.name}: the picture leaves out {line}")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    top = Path(argv[1])
    faults = check_includes(top / "src", LAYERS) + check_errno(top / "src") + check_picture(top / "HACKING.md", LAYERS)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
