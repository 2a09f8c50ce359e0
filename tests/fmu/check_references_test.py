"""The check of the packed reference results against what it must refuse:
each case changes one thing in a valid archive (simpleThermal's) and the check
must refuse it with the message given; the unchanged archive must pass.

usage: check_references_test.py ARCHIVE MODEL KEPT_CSV
"""
import os
import sys
import tempfile
import zipfile

import check_references as check

MANIFEST = check.FOLDER + "fmi-ls-manifest.xml"

# (what is wrong, member, text replaced, replacement (None: the member left
# out), a part of the message expected); {model} is the model's name.
CASES = [
    ("no manifest", MANIFEST, "", None, "lacks " + MANIFEST),
    ("no results", check.FOLDER + "{model}_out.csv", "", None, "lacks " + check.FOLDER + "{model}_out.csv"),
    ("a manifest that does not parse", MANIFEST, "</fmiReferences>", "", "the manifest does not parse"),
    ("another root", MANIFEST, "fmiReferences", "fmiReference", "root is fmiReference, not fmiReferences"),
    ("another layered standard", MANIFEST, '"org.fmi-standard.fmi-ls-ref"', '"org.fmi-standard.fmi-ls-xy"',
     "fmi-ls:fmi-ls-name is 'org.fmi-standard.fmi-ls-xy'"),
    ("no version", MANIFEST, 'fmi-ls:fmi-ls-version="1.0.0-alpha.1"', "", "the root's attributes are"),
    ("a version that is none", MANIFEST, '"1.0.0-alpha.1"', '"latest"', "'latest' is no version"),
    ("an attribute they do not write", MANIFEST, 'role="result"', 'role="result" kind="x"',
     "a Related element's attributes are"),
    ("another role", MANIFEST, 'role="result"', 'role="input"', "role is 'input', not 'result'"),
    ("another type", MANIFEST, 'type="text/csv"', 'type="text/plain"', "type is 'text/plain', not 'text/csv'"),
    ("no description", MANIFEST, 'description="Output of the default experiment"', 'description=" "',
     "{model}_out.csv: no description"),
    ("a source the archive lacks", MANIFEST, 'source="{model}_out.csv"', 'source="other.csv"',
     "names " + check.FOLDER + "other.csv, which the archive lacks"),
    ("the results left unnamed", MANIFEST, 'source="{model}_out.csv"', 'source="other.csv"',
     "does not name {model}_out.csv"),
    ("an element they do not write", MANIFEST, "</fmiReferences>", "<Extra/></fmiReferences>",
     "holds a Extra element"),
    ("a quoted header", check.FOLDER + "{model}_out.csv", "time,y\n", '"time","y"\n', "is not plain"),
    ("an output left out", check.FOLDER + "{model}_out.csv", "time,y\n", "time\n",
     "the columns are ['time'], not time and the outputs ['y']"),
    ("a cell that is no number", check.FOLDER + "{model}_out.csv", "\n0,", "\nx,", "is not a row of numbers"),
    ("a row short of a cell", check.FOLDER + "{model}_out.csv", "\n0,20\n", "\n0\n", "1 cells for 2 columns"),
    ("results other than the kept ones", check.FOLDER + "{model}_out.csv", "\n0,", "\n0.5,",
     "differs from the kept"),
]


def rewrite(source, target, member, old, new):
    """Copies the archive with one member changed, or left out where new is None."""
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as changed:
        for info in original.infolist():
            data = original.read(info)
            if info.filename == member:
                if new is None:
                    continue
                data = data.decode("utf-8").replace(old, new).encode("utf-8")
            changed.writestr(info, data)


def main():
    archive, model, kept = sys.argv[1:4]
    failures = []
    refused = check.check(archive, model, kept)
    if refused:
        failures.append("the valid archive is refused: %s" % refused)
    with zipfile.ZipFile(archive) as fmu:
        members = {name: fmu.read(name).decode("utf-8", "replace") for name in fmu.namelist()}
    with tempfile.TemporaryDirectory() as folder:
        changed = os.path.join(folder, model + ".fmu")
        for what, member, old, new, expected in CASES:
            member, old, expected = (text.replace("{model}", model) for text in (member, old, expected))
            new = new.replace("{model}", model) if new is not None else None
            if old not in members.get(member, ""):
                failures.append("%s: %r is not in %s" % (what, old, member))
                continue
            rewrite(archive, changed, member, old, new)
            refused = check.check(changed, model, kept)
            if not any(expected in text for text in refused):
                failures.append("%s: expected a refusal with %r, got %s" % (what, expected, refused))
        # A file beside the results that the manifest does not name.
        rewrite(archive, changed, "", "", "")
        with zipfile.ZipFile(changed, "a") as fmu:
            fmu.writestr(check.FOLDER + "notes.txt", "")
        expected = "does not name " + check.FOLDER + "notes.txt"
        refused = check.check(changed, model, kept)
        if not any(expected in text for text in refused):
            failures.append("an unnamed file: expected a refusal with %r, got %s" % (expected, refused))
    for failure in failures:
        print(failure)
    print("%d cases, %d failed" % (len(CASES) + 2, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
