#!/usr/bin/env python3
"""Decodes a .mat results file with scipy, as another reader of MATLAB v4 files
does, through its dataInfo: checks the transposed layout Modelica tools write
and prints one line per variable: its name, a tab, its description, a tab and
the matrix it lies in (0 for time), a tab and its value at every point as
exact hexadecimal floats separated by blanks.

Exit 77 (skipped) without scipy, 1 on a file that breaks the layout.
"""
import sys

try:
    import numpy
    import scipy.io
except ImportError as error:
    print(f"skipped: scipy is missing (Debian package python3-scipy): {error}")
    sys.exit(77)


def fail(why):
    print(f"{sys.argv[1]}: {why}", file=sys.stderr)
    sys.exit(1)


def columns(matrix):
    """The texts of a char matrix's columns, without their padding."""
    return ["".join(matrix[:, j]).rstrip(" \0") for j in range(matrix.shape[1])]


def main():
    mat = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)
    aclass = mat["Aclass"]
    if aclass.shape != (4, 11):
        fail(f"Aclass is {aclass.shape}, not 4 x 11")
    rows = ["".join(aclass[i, :]).rstrip() for i in range(4)]
    if rows != ["Atrajectory", "1.1", "", "binTrans"]:
        fail(f"Aclass holds {rows}")
    names, descriptions, info = columns(mat["name"]), columns(mat["description"]), mat["dataInfo"]
    if info.dtype != numpy.int32 or info.shape != (4, len(names)) or len(descriptions) != len(names):
        fail(f"dataInfo is {info.dtype} {info.shape} for {len(names)} names, {len(descriptions)} descriptions")
    data1, data2 = mat["data_1"], mat["data_2"]
    if data1.dtype != numpy.float64 or data2.dtype != numpy.float64 or data1.shape[1] != 2:
        fail(f"data_1 is {data1.dtype} {data1.shape}, data_2 {data2.dtype}")
    if list(info[:, 0]) != [0, 1, 0, -1]:
        fail(f"time's dataInfo is {list(info[:, 0])}")
    # data_1's first row: time at the start and at the end.
    if data2.shape[1] > 0 and (data1[0, 0] != data2[0, 0] or data1[0, 1] != data2[0, -1]):
        fail(f"data_1 gives time from {data1[0, 0]} to {data1[0, 1]}, data_2 from {data2[0, 0]} to {data2[0, -1]}")
    for j, name in enumerate(names):
        matrix, row, interpolation, extrapolation = (int(v) for v in info[:, j])
        sign = -1.0 if row < 0 else 1.0
        row = abs(row) - 1
        if matrix == 1 and extrapolation == 0:
            start, stop = data1[row, 0], data1[row, 1]
            if start.tobytes() != stop.tobytes() and j > 0:
                fail(f"{name} changes between data_1's start and stop: {start} {stop}")
            values = [sign * start] * data2.shape[1]
        elif matrix in (0, 2) and extrapolation == -1:
            values = [sign * v for v in data2[row, :]]
        else:
            fail(f"{name} has the dataInfo {list(info[:, j])}")
        print(f"{name}\t{descriptions[j]}\t{matrix}\t" + " ".join(float(v).hex() for v in values))


main()
