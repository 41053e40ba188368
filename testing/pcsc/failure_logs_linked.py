#!/usr/bin/env python3
"""Every GoogleTest program of a build that runs pcscd prints the logs a failing case saw.

    failure_logs_linked.py CTEST BUILD_DIR

A CTest entry that holds the pcscd lock and runs a GoogleTest program of the build (suite_add_gtest)
runs one that carries the failure-log listener (testing/pcsc/FailureLogs.cpp), whichever folder of the
source tree added it.
"""
import json
import mmap
import subprocess
import sys

MARKER = b"---- library log "


def entries(ctest, build):
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    for test in json.loads(listing.stdout)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test.get("command") or [], properties.get("RESOURCE_LOCK") or []


def main(ctest, build):
    failures = []
    count = 0
    for name, command, locks in entries(ctest, build):
        if "pcscd" not in locks or "--gtest_brief=1" not in command:
            continue
        count += 1
        with open(command[0], "rb") as program, mmap.mmap(program.fileno(), 0, access=mmap.ACCESS_READ) as text:
            if text.find(MARKER) < 0:
                failures.append("%s runs pcscd without the failure-log listener (%s)" % (name, command[0]))
    for failure in failures:
        print("FAIL:", failure)
    print("%d programs that run pcscd checked, %d failure(s)" % (count, len(failures)))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
