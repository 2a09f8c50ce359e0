"""The FMI 3.0 model description check against the faults a port from 2.0
makes: each case changes one thing in a valid description (simpleThermal's)
and the check must refuse it with the message given; the unchanged
description must pass.

usage: validate_model_description3_test.py MODEL_DESCRIPTION TOKEN MODEL_IDENTIFIER --schema=SCHEMA_DIR
"""
import os
import sys
import tempfile

import validate_model_description3 as check

# (what is wrong, text replaced, replacement, a part of the message expected)
CASES = [
    ("the 2.0 attribute for the token", 'instantiationToken="', 'guid="', "schema:"),
    ("another token", 'instantiationToken="', 'instantiationToken="x', "differs from the library's"),
    ("derivative given as 2.0's 1-based index of x", 'derivative="3"', 'derivative="4"',
     "Output y depends on x, which is no known there"),
    ("a value reference used twice", 'name="heatCapacity" valueReference="6"',
     'name="heatCapacity" valueReference="5"', "value reference 5 is used by"),
    ("no independent variable", 'causality="independent" variability="continuous"',
     'causality="local" variability="continuous"', "exactly one independent variable"),
    ("a start value on a calculated output", 'initial="calculated"\n             description="Capacitor temperature"',
     'initial="calculated" start="20"\n             description="Capacitor temperature"', "y: has a start value"),
    ("an input without its start value", ' unit="W" start="0.0"/>', ' unit="W"/>', "u: initial exact needs a start"),
    ("a parameter that is calculated", '"6" causality="parameter" variability="fixed"\n             initial="exact"',
     '"6" causality="parameter" variability="fixed"\n             initial="calculated"',
     "initial calculated is not allowed"),
    ("the output left out of Output", '<Output valueReference="2" dependencies="3" dependenciesKind="constant"/>', '',
     "Output lists [], the outputs are [2]"),
    ("der(x) left out of InitialUnknown", '<InitialUnknown valueReference="4" dependencies="1 6"/>', '',
     "InitialUnknown lists [2, 3], it must list [2, 3, 4]"),
    ("a kind that InitialUnknown does not allow", '<InitialUnknown valueReference="4" dependencies="1 6"/>',
     '<InitialUnknown valueReference="4" dependencies="1 6" dependenciesKind="fixed dependent"/>',
     "dependency kind fixed is not allowed there"),
    ("a dependency on a local that is no state", 'dependencies="1 6" dependenciesKind="fixed dependent"',
     'dependencies="1 4" dependenciesKind="fixed dependent"', "depends on der(x), which is no known there"),
    ("kinds that do not match the dependencies", 'dependencies="1 6" dependenciesKind="fixed dependent"',
     'dependencies="1 6" dependenciesKind="fixed"', "2 dependencies but 1 kinds"),
    ("a unit that is not defined", 'unit="J/K"\n', 'unit="kJ/K"\n', "unit kJ/K is not defined"),
]


def main():
    path, token, identifier, schema_dir = check.arguments()
    xmlschema, schema, skipped = check.load_schema(schema_dir)
    if skipped:
        print("skipped: " + skipped)
        return check.SKIPPED

    def refusals(description):
        return check.validate(description, token, identifier, schema, schema_dir, xmlschema)

    failures = []
    refused = refusals(path)
    if refused:
        failures.append("the valid description is refused: %s" % refused)
    with open(path, encoding="utf-8") as file:
        valid = file.read()
    with tempfile.TemporaryDirectory() as folder:
        changed = os.path.join(folder, "modelDescription.xml")
        for what, old, new, expected in CASES:
            if valid.count(old) != 1:
                failures.append("%s: %r is not once in the description" % (what, old))
                continue
            with open(changed, "w", encoding="utf-8") as file:
                file.write(valid.replace(old, new))
            refused = refusals(changed)
            if not any(expected in text for text in refused):
                failures.append("%s: expected a refusal with %r, got %s" % (what, expected, refused))
    for failure in failures:
        print(failure)
    print("%d cases, %d failed" % (len(CASES) + 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
