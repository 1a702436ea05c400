#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a test of the build has no timeout of its own: a hung test must
end in its own time, not in the CI's. Usage: check_test_timeouts.py CTEST BUILD_DIR"""

import json
import subprocess
import sys


def main(arguments):
    ctest, build = arguments[1], arguments[2]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True, timeout=120)
    tests = json.loads(listing.stdout)["tests"]
    untimed = [test["name"] for test in tests
               if not any(p["name"] == "TIMEOUT" and float(p["value"]) > 0
                          for p in test.get("properties", []))]
    for name in untimed:
        print(f"no TIMEOUT: {name}")
    print(f"{len(tests) - len(untimed)} of {len(tests)} tests have a timeout")
    return 1 if untimed or not tests else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
