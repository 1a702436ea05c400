#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a folder of the source tree includes a folder it may not use.

Dependencies point down: console -> link -> protocol, console -> record ->
protocol, console -> resources, app -> console and what console exports,
sim -> record and protocol, tools -> record and protocol. bench measures the
libraries (with the tests' helpers), fuzz feeds the protocol, the record
reader and the simulator's model, tests use anything.
Nothing points up or sideways. Usage: check_layering.py [source root]
"""

import os
import re
import sys

# What each folder may include besides itself.
ALLOWED = {
    "protocol": set(),
    "resources": set(),
    "link": {"protocol"},
    "record": {"protocol"},
    "console": {"link", "record", "protocol", "resources"},
    "app": {"console", "link", "record", "protocol", "resources"},
    "sim": {"record", "protocol"},
    "tools": {"record", "protocol"},
    # Measures the libraries; spawns and watches programs with the tests' helpers.
    "bench": {"protocol", "link", "record", "console", "resources", "tests"},
    "fuzz": {"protocol", "record", "sim"},
    "tests": None,  # anything
}

# The first component of an include path and the folder it names. Each
# library's headers are included as "<lib>/x.h"; the shared test helpers as
# "support/x.h"; a test folder's own headers from beside the file that includes them.
INCLUDE_ROOTS = {name: name for name in ALLOWED}
INCLUDE_ROOTS["support"] = "tests"

# System headers a folder may not use: protocol and record are plain C++ with
# no sockets; protocol, link, record and sim have no Qt.
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)")
SOCKET_HEADER = re.compile(r"^(sys/socket\.h|netinet/|arpa/|netdb\.h|poll\.h|sys/epoll\.h)")
FORBIDDEN_SYSTEM = {
    "protocol": [(QT_HEADER, "Qt"), (SOCKET_HEADER, "sockets")],
    "link": [(QT_HEADER, "Qt")],
    "record": [(QT_HEADER, "Qt"), (SOCKET_HEADER, "sockets")],
    "sim": [(QT_HEADER, "Qt")],
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(root, path):
    """The top-level folder of `path` (absolute), or None outside the tree."""
    relative = os.path.relpath(path, root)
    if relative.startswith(".."):
        return None
    return relative.split(os.sep)[0]


def included_folder(root, source, delimiter, target):
    """The folder an include names, or None for one outside our tree."""
    if delimiter == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(source), target))
        if os.path.isfile(beside):
            return folder_of(root, beside)
    first = target.split("/")[0]
    if "/" in target and first in INCLUDE_ROOTS:
        return INCLUDE_ROOTS[first]
    return None


def sources(root):
    for folder in sorted(ALLOWED):
        top = os.path.join(root, folder)
        for directory, subdirectories, files in os.walk(top):
            subdirectories.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield folder, os.path.join(directory, name)


def violations(root):
    root = os.path.abspath(root)
    found = []
    for folder, source in sources(root):
        allowed = ALLOWED[folder]
        with open(source, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                delimiter, target = match.groups()
                where = f"{os.path.relpath(source, root)}:{number}"
                used = included_folder(root, source, delimiter, target)
                if used and used != folder and allowed is not None and used not in allowed:
                    found.append(f"{where}: {folder}/ may not include {used}/ ({target})")
                if delimiter == "<":
                    for pattern, what in FORBIDDEN_SYSTEM.get(folder, []):
                        if pattern.match(target):
                            found.append(f"{where}: {folder}/ uses no {what} (<{target}>)")
    return found


def main(arguments):
    root = arguments[1] if len(arguments) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = violations(root)
    for violation in found:
        print(violation)
    if found:
        print(f"{len(found)} include(s) break the layering")
        return 1
    print("layering kept")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
