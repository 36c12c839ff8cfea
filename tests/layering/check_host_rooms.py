#!/usr/bin/env python3
"""Checks that every include inside the host runs down its rooms, never up.

The host's rooms, from the top down: the top folder (the program, its
options), commands/, sessions/, run/, transport/.  A file may include files of
its own room and of the rooms below it.  The exit codes (hostexit.h) live at
the top but are a leaf every room may read, so they must include nothing of
the host themselves.

    check_host_rooms.py HOST_DIR
"""
import pathlib
import re
import sys

ROOMS = ["transport", "run", "sessions", "commands", ""]  # bottom to top
SHARED_LEAF = "hostexit.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(relative):
    parts = relative.parts
    return parts[0] if len(parts) > 1 else ""


def main():
    host = pathlib.Path(sys.argv[1]).resolve()
    sources = sorted(p for p in host.rglob("*") if p.suffix in (".h", ".cpp"))
    if not sources:
        print(f"no host sources under {host}")
        return 1
    known = {p.relative_to(host).as_posix() for p in sources}
    faults = []
    for path in sources:
        relative = path.relative_to(host)
        here = room_of(relative)
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if name not in known:
                continue  # a header of another target
            there = room_of(pathlib.PurePosixPath(name))
            if name == SHARED_LEAF and relative.as_posix() != SHARED_LEAF:
                continue
            if relative.as_posix() == SHARED_LEAF or ROOMS.index(there) > ROOMS.index(here):
                faults.append(f"{relative}: includes {name}, which is above it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
