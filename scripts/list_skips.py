#!/usr/bin/env python3
"""Lists every skipped test with its reason after a CTest run.

    list_skips.py CTEST_LOG REPORT_DIR

CTEST_LOG is CTest's output (its "did not run" list); REPORT_DIR holds the GoogleTest XML reports
that the test programs wrote (GTEST_OUTPUT=xml:REPORT_DIR/), where any case a program skipped shows.
The suite has no skipped cases; the list makes one visible instead of counting it as a pass.
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET


def ctest_skips(log_path):
    skips = []
    try:
        lines = open(log_path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return skips
    listing = False
    for line in lines:
        if line.startswith("The following tests did not run:"):
            listing = True
            continue
        if listing:
            match = re.match(r"\s*\d+ - (\S+) \((.*)\)\s*$", line)
            if not match:
                listing = False
                continue
            skips.append((match.group(1), "CTest: " + match.group(2)))
    return skips


def gtest_skips(report_dir):
    skips = []
    for path in sorted(glob.glob(os.path.join(report_dir, "*.xml"))):
        program = os.path.splitext(os.path.basename(path))[0]
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError as error:
            skips.append((program, "report unreadable: %s" % error))
            continue
        for case in root.iter("testcase"):
            skipped = case.find("skipped")
            if skipped is None and case.get("result") != "skipped":
                continue
            reason = ""
            if skipped is not None:
                reason = (skipped.get("message") or skipped.text or "").strip()
            name = "%s %s.%s" % (program, case.get("classname", ""), case.get("name", ""))
            skips.append((name, reason or "no reason given"))
    return skips


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    skips = ctest_skips(sys.argv[1]) + gtest_skips(sys.argv[2])
    print("\nSkipped tests: %d" % len(skips))
    for name, reason in skips:
        print("  SKIPPED %s: %s" % (name, " ".join(reason.split())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
