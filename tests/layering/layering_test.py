#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The layering check: it passes on the tree, and a copy of the tree with one
probe file added passes or fails as the probe's include allows; a README whose
Layout table says otherwise than the rules fails it."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check_layering.py")
FOLDERS = ["protocol", "link", "record", "console", "app", "resources", "sim", "tools", "tests",
           "bench", "fuzz"]

# (probe file, its include, whether the check must fail)
PROBES = [
    ("link/probe.cpp", '"console/dialog/tidewell_dlg.h"', True),
    ("link/probe.cpp", '"sim/unique_fd.h"', True),
    ("link/include/link/probe.h", '<console/dialog/address_text.h>', True),
    ("link/probe.cpp", '"../console/include/console/dialog/address_text.h"', True),
    ("protocol/probe.cpp", '"link/sonar_link.h"', True),
    ("protocol/probe.cpp", '"resources/strings.h"', True),
    ("protocol/probe.cpp", "<QString>", True),
    ("protocol/probe.cpp", "<sys/socket.h>", True),
    ("link/probe.cpp", "<QObject>", True),
    ("console/probe.cpp", '"sim/faults.h"', True),
    ("console/probe.cpp", '"app/tidewell_app.h"', True),
    ("console/probe.cpp", '"tests/console/fake_topside.h"', True),
    ("console/probe.cpp", '"support/wait_until.h"', True),
    ("resources/probe.cpp", '"console/prompts/message_box.h"', True),
    ("sim/probe.cpp", '"link/sonar_link.h"', True),
    ("tools/probe.cpp", '"sim/faults.h"', True),
    ("tools/probe.cpp", '"link/sonar_link.h"', True),
    ("fuzz/probe.cpp", '"link/sonar_link.h"', True),
    ("bench/probe.cpp", '"sim/faults.h"', True),
    ("link/probe.cpp", '"protocol/frame_stream.h"', False),
    ("console/probe.cpp", '"link/sonar_link.h"', False),
    ("console/probe.cpp", '"resources/strings.h"', False),
    ("app/probe.cpp", '"console/dialog/tidewell_dlg.h"', False),
    ("sim/probe.cpp", "<sys/socket.h>", False),
    ("tools/probe.cpp", '"protocol/frame_stream.h"', False),
    ("bench/probe.cpp", '"link/sonar_link.h"', False),
    ("bench/probe.cpp", '"support/child_process.h"', False),
    ("tests/probe.cpp", '"sim/faults.h"', False),
    ("link/probe.cpp", '"link_helpers.h"', False),
    ("record/probe.cpp", '"link/sonar_link.h"', True),
    ("record/probe.cpp", '"console/dialog/tidewell_dlg.h"', True),
    ("record/probe.cpp", '"sim/faults.h"', True),
    ("record/probe.cpp", "<QString>", True),
    ("record/probe.cpp", "<sys/socket.h>", True),
    ("record/include/record/probe.h", "<netinet/in.h>", True),
    ("link/probe.cpp", '"record/session_recorder.h"', True),
    ("protocol/probe.cpp", '"record/record_types.h"', True),
    ("resources/probe.cpp", '"record/record_types.h"', True),
    ("record/probe.cpp", '"protocol/frame_stream.h"', False),
    ("record/probe.cpp", "<pthread.h>", False),
    ("console/probe.cpp", '"record/session_recorder.h"', False),
    ("sim/probe.cpp", '"record/capture_reader.h"', False),
    ("tools/probe.cpp", '"record/capture_reader.h"', False),
    ("fuzz/probe.cpp", '"record/capture_reader.h"', False),
    ("bench/probe.cpp", '"record/capture_reader.h"', False),
    ("fuzz/probe.cpp", '"decode/render.h"', False),
    ("sim/probe.cpp", '"decode/render.h"', True),
    ("record/probe.cpp", '"decode/render.h"', True),
]


sys.path.insert(0, os.path.dirname(CHECKER))
import check_layering  # noqa: E402  (found beside the tree's scripts only)


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True,
                          timeout=60)


class Layering(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="layering-")
        cls.copy = os.path.join(cls.scratch.name, "tree")
        os.mkdir(cls.copy)
        for folder in FOLDERS:
            source = os.path.join(ROOT, folder)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(cls.copy, folder),
                                ignore=shutil.ignore_patterns("corpus", "*.png"))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_tree_keeps_its_layering(self):
        self.assertEqual(check_layering.violations(ROOT), [])
        self.assertEqual(check_layering.violations(self.copy), [])

    def test_probes(self):
        for path, include, fails in PROBES:
            with self.subTest(probe=path, include=include):
                with self.probe(path, include):
                    found = check_layering.violations(self.copy)
                if fails:
                    self.assertTrue(any(v.startswith(path + ":2:") for v in found), found)
                else:
                    self.assertEqual(found, [])

    def test_command_fails_on_an_upward_include(self):
        with self.probe("link/probe.cpp", '"console/dialog/tidewell_dlg.h"'):
            result = run_checker(self.copy)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("link/probe.cpp:2: link/ may not include console/", result.stdout)
        self.assertEqual(run_checker(self.copy).returncode, 0)

    def test_readme_table_follows_the_rules(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as text:
            readme = text.read()
        self.assertEqual(check_layering.readme_differences(ROOT), [])
        rows = [
            ("| `link/` |", "| `protocol` |", "| `protocol`, `record` |", "`link/` depends on"),
            ("| `sim/` |", "| `record`, `protocol` |", "| `protocol`, `record` |", "`sim/` depends"),
            ("| `protocol/` |", "| nothing |", "| |", "`protocol/` depends on nothing"),
            ("| `fuzz/` |", "| `protocol`,", "| nothing (`protocol`,", "`fuzz/` depends on"),
        ]
        for row, cell, wrong, complaint in rows:
            with self.subTest(row=row):
                line = next(line for line in readme.splitlines() if line.startswith(row))
                self.assertIn(cell, line)
                changed = readme.replace(line, line.replace(cell, wrong))
                with open(os.path.join(self.copy, "README.md"), "w", encoding="utf-8") as text:
                    text.write(changed)
                try:
                    found = check_layering.readme_differences(self.copy)
                finally:
                    os.remove(os.path.join(self.copy, "README.md"))
                self.assertTrue(any(complaint in difference for difference in found), found)

    @contextlib.contextmanager
    def probe(self, path, include):
        probe = os.path.join(self.copy, path)
        os.makedirs(os.path.dirname(probe), exist_ok=True)
        with open(probe, "w", encoding="utf-8") as text:
            text.write(f"// probe\n#include {include}\n")
        try:
            yield
        finally:
            os.remove(probe)


if __name__ == "__main__":
    unittest.main(verbosity=1)
