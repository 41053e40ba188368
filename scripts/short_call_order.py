#!/usr/bin/env python3
"""The link order of the functions a short token call runs, and a check that a library keeps them close.

  short_call_order.py --from CALLGRIND_OUT... [--objects LIB_BASENAME...] > cmake/short_call.order
      Writes one section pattern per function that the callgrind runs (made with --demangle=no) saw
      run in the named objects, the busiest first.
  short_call_order.py --check ORDER LIBRARY...
      Counts the 4 KiB pages the listed functions take in each library and fails when they spread over
      more than their size needs (plus a few pages of slack). Functions a build does not have (inlined
      or not built there) are only listed.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

PAGE = 4096
SLACK_PAGES = 3
DEFAULT_OBJECTS = ("libvelka_brio_pcsc.so", "libtokensuite_platform_core.so", "libtokensuite_platform_pcsc.so")


def read_callgrind(path, objects, costs):
    """Adds the self cost (first event) of each function of the named objects to costs."""
    names = {"ob": {}, "fn": {}}
    ob = fn = None
    skip_next_cost = False

    def resolve(kind, value):
        m = re.match(r"\((\d+)\)(?:\s+(.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), "")

    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                ob = resolve("ob", line[3:])
            elif line.startswith("fn="):
                fn = resolve("fn", line[3:])
            elif line.startswith("cob="):
                resolve("ob", line[4:])
            elif line.startswith("cfn="):
                resolve("fn", line[4:])
            elif line.startswith("calls="):
                skip_next_cost = True
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                if skip_next_cost:
                    skip_next_cost = False
                    continue
                parts = line.split()
                if len(parts) < 2 or ob is None or fn is None:
                    continue
                if re.sub(r"\.so(\.[\d.]+)?$", ".so", os.path.basename(ob)) not in objects:
                    continue
                costs[fn] += int(parts[1])


def write_order(paths, objects):
    costs = collections.Counter()
    for path in paths:
        read_callgrind(path, objects, costs)
    written = set()
    for name, cost in sorted(costs.items(), key=lambda item: (-item[1], item[0])):
        if cost <= 0 or not re.match(r"^[A-Za-z_][\w.$]*$", name):
            continue
        # GCC emits a complete-object constructor or destructor (C1, D1) as an alias of the base-object
        # one (C2, D2), in the latter's section.
        for section_name in (name, re.sub(r"([CD])1E", r"\g<1>2E", name)):
            if section_name not in written:
                written.add(section_name)
                print(f".text.{section_name}*")


def listed_functions(order_path):
    names = []
    with open(order_path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(".text."):
                names.append(line[len(".text."):].rstrip("*"))
    return names


def function_spans(library):
    """Mangled name -> (address, size) of the library's defined functions."""
    out = subprocess.run(["readelf", "-W", "--syms", library], check=True, capture_output=True,
                         text=True).stdout
    spans = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 8 or parts[3] != "FUNC" or parts[6] == "UND":
            continue
        size = int(parts[2], 0) if parts[2].startswith("0x") else int(parts[2])
        if size > 0:
            spans.setdefault(parts[7].split("@")[0], (int(parts[1], 16), size))
    return spans


def check(order_path, libraries):
    names = listed_functions(order_path)
    unseen = list(names)
    failed = False
    for library in libraries:
        spans = function_spans(library)
        found = [spans[n] for n in names if n in spans]
        pages = set()
        size = 0
        for address, length in found:
            size += length
            pages.update(range(address // PAGE, (address + length - 1) // PAGE + 1))
        bound = size // PAGE + 1 + SLACK_PAGES
        verdict = "ok" if len(pages) <= bound else "SPREAD"
        print(f"{os.path.basename(library)}: {len(found)} of {len(names)} functions, {size} bytes, "
              f"{len(pages)} pages (at most {bound}): {verdict}")
        unseen = [n for n in unseen if n not in spans]
        failed |= len(pages) > bound
    if unseen:
        print(f"in none of these libraries ({len(unseen)}, inlined or not built here): " + " ".join(unseen))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--from", dest="sources", nargs="+", help="callgrind output files")
    parser.add_argument("--objects", nargs="+", default=list(DEFAULT_OBJECTS))
    parser.add_argument("--check", nargs="+", metavar=("ORDER", "LIBRARY"))
    args = parser.parse_args()
    if args.check:
        if len(args.check) < 2:
            parser.error("--check needs the order file and at least one library")
        return check(args.check[0], args.check[1:])
    if args.sources:
        write_order(args.sources, set(args.objects))
        return 0
    parser.error("give --from or --check")


if __name__ == "__main__":
    sys.exit(main())
