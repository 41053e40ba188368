#!/usr/bin/env python3
"""Runs CTest and leaves the stacks of a test that nears its time limit in the output.

    watch_ctest.py DEFAULT_TIMEOUT -- ctest ARGS...

Runs the command (CTest) and looks every few seconds at the test processes it runs (its children). A
test knows its name and CTest limit from its environment (SUITE_TEST_NAME, SUITE_TEST_TIMEOUT, set by
cmake/Suite.cmake); one without a limit has DEFAULT_TIMEOUT, the limit CTest gives it. Once a test has
run for its limit less a margin (a tenth of it and 10 s), before CTest kills it, every thread's stack
of the test process and of each process under it goes to the output (gdb -batch, "thread apply all
bt"), once per process, so that a hang seen once tells where it waited. Exits with CTest's status.
"""
import os
import signal
import subprocess
import sys
import time

POLL_SECONDS = 2
GDB_SECONDS = 120
MAX_PROCESSES = 16
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def say(text):
    sys.stdout.write(text if text.endswith("\n") else text + "\n")
    sys.stdout.flush()


def processes():
    """pid -> (parent pid, start in seconds since boot) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        table[int(name)] = (int(fields[1]), int(fields[19]) / CLOCK_TICKS)
    return table


def uptime():
    with open("/proc/uptime") as text:
        return float(text.read().split()[0])


def environment(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as text:
            entries = text.read().split(b"\0")
    except OSError:
        return {}
    pairs = (entry.decode(errors="replace").split("=", 1) for entry in entries if b"=" in entry)
    return dict(pairs)


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as text:
            return text.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def descendants(pid, table):
    found, queue = [], [pid]
    while queue:
        parent = queue.pop(0)
        children = sorted(child for child, (ppid, _) in table.items() if ppid == parent)
        found += children
        queue += children
    return found


def stacks(pid):
    command = ["gdb", "-batch", "-nx", "-q", "-p", str(pid), "-ex", "set pagination off",
               "-ex", "set debuginfod enabled off", "-ex", "thread apply all bt"]
    # gdb itself runs without a preloaded sanitizer runtime, which would hang it at exit.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=GDB_SECONDS, env=environment)
        return done.stdout.decode(errors="replace")
    except FileNotFoundError:
        return "gdb is not installed\n"
    except subprocess.TimeoutExpired as expired:
        return (expired.stdout or b"").decode(errors="replace") + "gdb took longer than %d s\n" % GDB_SECONDS


def capture(test, name, age, limit, table):
    tree = [test] + descendants(test, table)
    say("==== %s has run %d s of its %d s limit: the stacks of its %d process(es) follow"
        % (name, age, limit, len(tree)))
    for pid in tree[:MAX_PROCESSES]:
        say("==== %s, pid %d: %s" % (name, pid, command_line(pid)))
        say(stacks(pid))
    if len(tree) > MAX_PROCESSES:
        say("==== %s: %d more process(es) left out" % (name, len(tree) - MAX_PROCESSES))
    say("==== end of the stacks of %s" % name)


def watch(ctest, default_limit):
    captured = set()
    names = []
    while ctest.poll() is None:
        time.sleep(POLL_SECONDS)
        table = processes()
        now = uptime()
        for pid, (parent, start) in table.items():
            if parent != ctest.pid or (pid, start) in captured:
                continue
            variables = environment(pid)
            try:
                limit = float(variables.get("SUITE_TEST_TIMEOUT", default_limit))
            except ValueError:
                limit = default_limit
            age = now - start
            if age < limit - limit / 10 - 10:
                continue
            captured.add((pid, start))
            name = variables.get("SUITE_TEST_NAME") or command_line(pid)
            names.append(name)
            capture(pid, name, age, limit, table)
    if names:
        say("watch_ctest: stacks were taken of %d test(s) near their limit: %s" % (len(names), ", ".join(names)))
    return ctest.returncode


def main(arguments):
    if len(arguments) < 3 or arguments[1] != "--":
        sys.stderr.write(__doc__)
        return 2
    ctest = subprocess.Popen(arguments[2:])
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, frame: ctest.send_signal(received))
    return watch(ctest, int(arguments[0]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
