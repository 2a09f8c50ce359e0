"""Runs the simulator on one of the standard's reference FMUs and checks a
variable's value at the end of the run, and the importer's warnings.

usage: run_reference_fmu.py SIMULATOR --fmu=ARCHIVE WORK VARIABLE EXPECTED TOLERANCE WARNINGS WARNING_TEXT
                            [SIMULATOR ARGUMENT...]

ARCHIVE is empty where the build has no FMU_SHARED_DIR. Exactly WARNINGS
warnings must be printed, each holding WARNING_TEXT. Exits with 77, the test's
"skipped", when the FMU is not found.
"""
import csv
import os
import subprocess
import sys

SKIPPED = 77


def main():
    simulator, fmu, work, variable, expected, tolerance, warnings, warning_text = sys.argv[1:9]
    if not fmu.startswith("--fmu="):
        sys.exit("usage: %s SIMULATOR --fmu=ARCHIVE WORK VARIABLE EXPECTED TOLERANCE WARNINGS WARNING_TEXT ..."
                 % sys.argv[0])
    fmu = fmu[len("--fmu="):]
    if not os.path.isfile(fmu):
        missing = "no %s" % fmu if fmu else "FMU_SHARED_DIR is empty"
        print("skipped: the reference FMU is not found (%s); configure with -DFMU_SHARED_DIR=<folder> naming a "
              "folder that holds reference-fmus/" % missing)
        return SKIPPED
    os.makedirs(work, exist_ok=True)
    output = os.path.join(work, "out.csv")
    run = subprocess.run([simulator, fmu, *sys.argv[9:], "--output-file", output], cwd=work, capture_output=True,
                         text=True, timeout=120)
    print(run.stdout + run.stderr)
    if run.returncode != 0:
        print("the simulator ended with %d" % run.returncode)
        return 1
    failures = []
    printed = [line for line in run.stderr.splitlines() if line.startswith("warning: ")]
    if len(printed) != int(warnings) or not all(warning_text in line for line in printed):
        failures.append("expected %s warnings with %r, got %s" % (warnings, warning_text, printed))
    with open(output, newline="") as file:
        rows = list(csv.reader(file))
    value = float(rows[-1][rows[0].index(variable)])
    if not abs(value - float(expected)) <= float(tolerance):
        failures.append("%s = %r at t = %s, expected %s within %s" % (variable, value, rows[-1][0], expected,
                                                                      tolerance))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
