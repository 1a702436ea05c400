#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a folder of the source tree includes a folder it may not use,
or when the README's Layout table says otherwise than the rules.

The rules are cmake/layers.txt, the one list of them (CMake checks the links
between the libraries against the same file). Dependencies point down: console
-> link -> protocol, console -> record -> protocol, console -> resources, app
-> console and what console exports, sim and tools -> record and protocol;
bench measures the libraries (with the tests' helpers), fuzz feeds the
protocol, the record reader, the decoder and the simulator's model, tests use
anything. Usage: check_layering.py [source root]
"""

import os
import re
import sys

RULES = os.path.join("cmake", "layers.txt")
README = "README.md"


def read_rules(root):
    """{folder: the folders it may use besides itself, in the file's order, or
    None for any}."""
    allowed = {}
    with open(os.path.join(root, RULES), encoding="utf-8") as text:
        for line in text:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            folder, _, uses = line.partition(":")
            names = uses.split()
            allowed[folder.strip()] = None if names == ["*"] else names
    return allowed


# Where the rules file cannot be read (a copy of part of the tree), the tree's own.
ALLOWED = read_rules(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# The first component of an include path and the folder it names. Each
# library's headers are included as "<lib>/x.h"; the decoder's as "decode/x.h";
# the shared test helpers as "support/x.h"; a test folder's own headers from
# beside the file that includes them.
INCLUDE_ROOTS = {name: name for name in ALLOWED}
INCLUDE_ROOTS["decode"] = "tools"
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


def depends_text(uses):
    """The README's "Depends on" cell for a rule, before any remark in brackets."""
    if uses is None:
        return "anything"
    if not uses:
        return "nothing"
    return ", ".join(f"`{folder}`" for folder in uses)


def readme_differences(root):
    """Where the README's Layout table says otherwise than the rules: each
    folder's row, its "Depends on" cell the rule's folders (a remark in
    brackets may follow). Nothing when the tree has no README (a copy)."""
    path = os.path.join(root, README)
    if not os.path.isfile(path):
        return []
    rows = {}
    in_layout = False
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            folder = re.fullmatch(r"`([a-z]+)/`", cells[0]) if in_layout else None
            if folder and len(cells) == 3:
                rows[folder.group(1)] = (number, cells[2])
    found = []
    for folder, uses in ALLOWED.items():
        expected = depends_text(uses)
        if folder not in rows:
            found.append(f"{README}: the Layout table has no row for `{folder}/` "
                         f"(Depends on: {expected})")
            continue
        number, cell = rows[folder]
        if cell != expected and not cell.startswith(expected + " ("):
            found.append(f"{README}:{number}: `{folder}/` depends on {expected} in {RULES}, "
                         f"not {cell}")
    return found


def main(arguments):
    root = arguments[1] if len(arguments) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = violations(root) + readme_differences(root)
    for violation in found:
        print(violation)
    if found:
        print(f"{len(found)} place(s) break the layering or misstate it")
        return 1
    print("layering kept")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
