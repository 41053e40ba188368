#!/usr/bin/env python3
"""Every CTest entry of a build has folders of its own, since CTest runs entries at once.

    own_folders.py CTEST BUILD_DIR

Each entry has a working directory that no other entry has, and a test program of the entry's own
(the program named after the entry, or after the program whose part the entry runs) lies in a folder
where no other entry's program lies: what a program and the code it tests write beside the program
or into the current folder (debug logs, dumps, databases) is read by that entry alone.
"""
import collections
import json
import os
import subprocess
import sys


def entries(ctest, build):
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    for test in json.loads(listing.stdout)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test.get("command") or [], properties.get("WORKING_DIRECTORY")


def own_program(name, command, build):
    if not command or not os.path.realpath(command[0]).startswith(os.path.realpath(build) + os.sep):
        return False
    program = os.path.basename(command[0])
    return name == program or name.startswith(program + "_")


def main(ctest, build):
    failures = []
    folders = collections.defaultdict(list)
    program_folders = collections.defaultdict(set)
    owners = []
    count = 0
    for name, command, folder in entries(ctest, build):
        count += 1
        if not folder:
            failures.append("%s has no working directory of its own" % name)
        else:
            folders[os.path.realpath(folder)].append(name)
        if command:
            program_folders[os.path.dirname(os.path.realpath(command[0]))].add(name)
        if own_program(name, command, build):
            owners.append((name, os.path.dirname(os.path.realpath(command[0]))))
    for folder, names in sorted(folders.items()):
        if len(names) > 1:
            failures.append("%s share the working directory %s" % (", ".join(sorted(names)), folder))
    for name, folder in sorted(owners):
        others = sorted(program_folders[folder] - {name})
        if others:
            failures.append("the program of %s lies in %s beside the programs of %s"
                            % (name, folder, ", ".join(others)))
    for failure in failures:
        print("FAIL:", failure)
    print("%d entries checked, %d failure(s)" % (count, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
