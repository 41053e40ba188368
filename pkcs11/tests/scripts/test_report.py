"""Failures collected by the test scripts, and their report."""

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def report():
    """Prints the failures and gives the exit code."""
    for failure in failures:
        print("FAIL:", failure)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0
