#!/usr/bin/env python3
"""Prints the slowest tests of a ctest run beside their time limits.

Usage: slowest-tests.py BUILD_DIR JUNIT_XML [COUNT] [DEFAULT_LIMIT]

Reads the run's times from the JUnit file that `ctest --output-junit` wrote
and each test's limit from `ctest --show-only=json-v1` (its TIMEOUT property,
else DEFAULT_LIMIT, the --timeout the run was given). A test that took more
than a third of its limit is flagged: on a slower or busier machine it is the
first to fail by speed alone, so its work should be bounded before that.
Exits 0 either way; the flag is for the reader of the log.
"""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    build, junit = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    default_limit = float(sys.argv[4]) if len(sys.argv) > 4 else 1500.0
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    limits = {}
    for test in json.loads(listing).get("tests", []):
        limit = default_limit
        for prop in test.get("properties", []):
            if prop.get("name") == "TIMEOUT":
                limit = float(prop["value"])
        limits[test["name"]] = limit
    times = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        times.append((float(case.get("time", "0")), case.get("name", "?")))
    times.sort(reverse=True)
    flagged = 0
    print(f"slowest {min(count, len(times))} of {len(times)} tests (seconds, limit):")
    for seconds, name in times[:count]:
        limit = limits.get(name, default_limit)
        mark = ""
        if seconds > limit / 3:
            mark = "  <- over a third of its limit"
            flagged += 1
        print(f"  {seconds:8.1f} s  of {limit:6.0f} s  {name}{mark}")
    for seconds, name in times[count:]:
        if seconds > limits.get(name, default_limit) / 3:
            flagged += 1
            print(f"  {seconds:8.1f} s  of {limits.get(name, default_limit):6.0f} s  {name}  <- over a third of its limit")
    if flagged:
        print(f"warning: {flagged} test(s) took over a third of their time limit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
