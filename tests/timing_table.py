#!/usr/bin/env python3
"""The table that ends scripts/test: for each pass its build's and its tests' wall time and how
many cases ran, passed and failed, the whole run's wall time, and the ten slowest cases of all
passes.

    timing_table.py STATE_DIR

STATE_DIR holds, per pass NAME, the files scripts/test writes: NAME.build (seconds the build
took), NAME.tests (seconds its tests took) and NAME.xml (ctest's JUnit report) or, for a pass
whose checks are not ctest's, NAME.count ("PASSED FAILED"); total holds the run's seconds.
Passes are listed in the order of the file "passes". A file that is missing (a pass that did not
get that far) shows as "-". Counts and times are of cases: a ctest test that runs a group of a
test program's cases counts each of them."""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return None


def seconds(text):
    return "-" if text is None else "%d s" % round(float(text))


# GoogleTest's lines for a case that ended and for a program's totals.
CASE_LINE = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+) \((\d+) ms\)$", re.M)
RAN_LINE = re.compile(r"^\[=+\] (\d+) tests? from \d+ test suites? ran\.", re.M)
SKIPPED_LINE = re.compile(r"^\[  SKIPPED \] (\d+) tests?, listed below:$", re.M)


def junit_cases(path):
    """(name, seconds, passed) of each case that ran, from ctest's JUnit report. A test that runs a
    GoogleTest program runs a group of its cases: they are read from its output, which ctest keeps
    whole (scripts/test asks for that). Any other test is one case. Skipped and disabled ones are
    left out."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    cases = []
    for test in root.iter("testcase"):
        status = test.get("status", "run")
        if status in ("disabled", "notrun") or test.find("skipped") is not None:
            continue
        failed = status == "fail" or test.find("failure") is not None or test.find("error") is not None
        output = test.findtext("system-out") or ""
        ran = RAN_LINE.search(output)
        if ran is None:
            # Not a GoogleTest program, or one that ended before its totals: the test is the case.
            cases.append((test.get("name", "?"), float(test.get("time", "0") or 0), not failed))
            continue
        ended = [(m.group(2), int(m.group(3)) / 1000.0, m.group(1) == "OK")
                 for m in CASE_LINE.finditer(output) if m.group(1) != "SKIPPED"]
        skipped = SKIPPED_LINE.search(output)
        count = int(ran.group(1)) - (int(skipped.group(1)) if skipped else 0)
        cases += ended[:count]
        # A case the output lost in the middle still counts, with the test's verdict.
        cases += [(test.get("name", "?"), 0.0, not failed)] * (count - len(ended))
    return cases


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    state = sys.argv[1]
    passes = (read(os.path.join(state, "passes")) or "").split()
    rows = [("pass", "build", "tests", "ran", "passed", "failed")]
    slowest = []
    for name in passes:
        base = os.path.join(state, name)
        cases = junit_cases(base + ".xml")
        count = (read(base + ".count") or "").split()
        if cases is not None:
            slowest += [(case[1], name, case[0]) for case in cases]
            passed = sum(1 for case in cases if case[2])
            counts = (str(len(cases)), str(passed), str(len(cases) - passed))
        elif len(count) == 2 and all(c.isdigit() for c in count):
            counts = (str(int(count[0]) + int(count[1])), count[0], count[1])
        else:
            counts = ("-", "-", "-")
        rows.append((name, seconds(read(base + ".build")), seconds(read(base + ".tests"))) + counts)

    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    print()
    print("Timing (wall time; a pass's tests run beside the next pass's build)")
    for row in rows:
        print("  " + "  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                              for i, cell in enumerate(row)))
    print("  whole run: %s" % seconds(read(os.path.join(state, "total"))))
    slowest.sort(reverse=True)
    if slowest:
        print("Ten slowest cases")
        for time, name, test in slowest[:10]:
            print("  %6.1f s  %-6s %s" % (time, name, test))


if __name__ == "__main__":
    main()
