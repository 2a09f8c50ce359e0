"""Reads the reference results an FMU archive carries under
extra/org.fmi-standard.fmi-ls-ref/, as the standard's reference FMUs lay them
out: a manifest fmiReferences of the layered standard org.fmi-standard.fmi-ls-ref
that names each file in a Related element (type text/csv, source, role result,
description) and nothing else, and beside it MODEL_out.csv, the kept results of
the default experiment: byte for byte the file kept in the source tree, its
header plain, time first and then the model's outputs, each row a number per
column.

With --like=FOLDER (the standard's reference FMUs, fmi2/ and fmi3/) it checks
instead that the manifest is theirs, text for text, but for the file it names,
for every one of their FMUs of the same FMI version that carries one; it exits
with 77, the test's "skipped", where FOLDER holds none.

usage: check_references.py ARCHIVE MODEL KEPT_CSV [--like=FOLDER]
"""
import csv
import glob
import io
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

FOLDER = "extra/org.fmi-standard.fmi-ls-ref/"
MANIFEST = FOLDER + "fmi-ls-manifest.xml"
SKIPPED = 77
LS = "{http://fmi-standard.org/fmi-ls-manifest}"
ROOT_ATTRIBUTES = {LS + "fmi-ls-name", LS + "fmi-ls-version"}
RELATED_ATTRIBUTES = {"type", "source", "role", "description"}


def outputs(description):
    """The names of the output variables in their order, FMI 2.0 or 3.0."""
    root = ET.fromstring(description)
    variables = root.find("ModelVariables")
    return [v.get("name") for v in (variables if variables is not None else []) if v.get("causality") == "output"]


def check_manifest(manifest, files):
    """The failures of the manifest's text, and the files it names."""
    failures = []
    try:
        root = ET.fromstring(manifest)
    except ET.ParseError as error:
        return ["the manifest does not parse: %s" % error], []
    if root.tag != "fmiReferences":
        failures.append("the manifest's root is %s, not fmiReferences" % root.tag)
    if set(root.attrib) != ROOT_ATTRIBUTES:
        failures.append("the root's attributes are %s, not %s" % (sorted(root.attrib), sorted(ROOT_ATTRIBUTES)))
    if root.get(LS + "fmi-ls-name") != "org.fmi-standard.fmi-ls-ref":
        failures.append("fmi-ls:fmi-ls-name is %r" % root.get(LS + "fmi-ls-name"))
    if not re.match(r"^\d+\.\d+\.\d+", root.get(LS + "fmi-ls-version") or ""):
        failures.append("fmi-ls:fmi-ls-version %r is no version" % root.get(LS + "fmi-ls-version"))
    named = []
    for element in root:
        if element.tag != "Related":
            failures.append("the manifest holds a %s element" % element.tag)
            continue
        if set(element.attrib) != RELATED_ATTRIBUTES:
            failures.append("a Related element's attributes are %s, not %s"
                            % (sorted(element.attrib), sorted(RELATED_ATTRIBUTES)))
        source = element.get("source") or ""
        for name, expected in (("type", "text/csv"), ("role", "result")):
            if element.get(name) != expected:
                failures.append("%s: %s is %r, not %r" % (source, name, element.get(name), expected))
        if not (element.get("description") or "").strip():
            failures.append("%s: no description" % source)
        if FOLDER + source not in files:
            failures.append("the manifest names %s, which the archive lacks" % (FOLDER + source))
        named.append(source)
    return failures, named


def check_results(text, names, source):
    """The failures of a results file: its header and its rows."""
    failures = []
    lines = text.splitlines()
    if not lines:
        return ["%s is empty" % source]
    header = next(csv.reader([lines[0]]))
    if lines[0] != ",".join(header):
        failures.append("%s: the header %r is not plain" % (source, lines[0]))
    if header != ["time"] + names:
        failures.append("%s: the columns are %s, not time and the outputs %s" % (source, header, names))
    if len(lines) < 2:
        failures.append("%s holds no rows" % source)
    for number, row in enumerate(csv.reader(io.StringIO("\n".join(lines[1:]))), start=2):
        if len(row) != len(header):
            failures.append("%s:%d: %d cells for %d columns" % (source, number, len(row), len(header)))
            break
        try:
            [float(cell) for cell in row]
        except ValueError:
            failures.append("%s:%d: %r is not a row of numbers" % (source, number, row))
            break
    return failures


def check(archive, model, kept):
    """Every failure of the archive's reference results."""
    failures = []
    with zipfile.ZipFile(archive) as fmu:
        files = set(fmu.namelist())
        manifest = MANIFEST
        results = model + "_out.csv"
        for name in (manifest, FOLDER + results):
            if name not in files:
                failures.append("%s lacks %s" % (archive, name))
        if failures:
            return failures
        failures, named = check_manifest(fmu.read(manifest), files)
        if results not in named:
            failures.append("the manifest does not name %s" % results)
        unnamed = sorted(f for f in files if f.startswith(FOLDER) and f != manifest and f[len(FOLDER):] not in named)
        if unnamed:
            failures.append("the manifest does not name %s" % ", ".join(unnamed))
        packed = fmu.read(FOLDER + results)
        with open(kept, "rb") as file:
            if packed != file.read():
                failures.append("%s differs from the kept %s: the archive is older than it" % (FOLDER + results, kept))
        failures += check_results(packed.decode("utf-8"), outputs(fmu.read("modelDescription.xml")), results)
    return failures


def without_sources(text):
    return re.sub(r'source="[^"]*"', 'source=""', text)


def check_like(archive, folder):
    """Where the archive's manifest differs from those of the reference FMUs of
    its FMI version in the folder but for the files they name, and the reason
    to skip where there are none."""
    with zipfile.ZipFile(archive) as fmu:
        version = re.search(rb'fmiVersion="([23])', fmu.read("modelDescription.xml")).group(1).decode()
        ours = without_sources(fmu.read(MANIFEST).decode("utf-8")) if MANIFEST in fmu.namelist() else None
    theirs = {}
    for path in sorted(glob.glob(os.path.join(folder, "fmi" + version, "*.fmu"))) if folder else []:
        with zipfile.ZipFile(path) as fmu:
            if MANIFEST in fmu.namelist():
                theirs[os.path.basename(path)] = without_sources(fmu.read(MANIFEST).decode("utf-8"))
    if not theirs:
        return [], "no reference FMU of FMI %s.0 with %s in %r" % (version, MANIFEST, folder)
    if ours is None:
        return ["%s lacks %s" % (archive, MANIFEST)], None
    return ["the manifest differs from %s's:\n%s\nagainst\n%s" % (name, ours, text)
            for name, text in theirs.items() if text != ours], None


def main():
    like = [arg[len("--like="):] for arg in sys.argv[4:] if arg.startswith("--like=")]
    if like:
        failures, skipped = check_like(sys.argv[1], like[0])
        if skipped:
            print("skipped: " + skipped)
            return SKIPPED
    else:
        failures = check(*sys.argv[1:4])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
