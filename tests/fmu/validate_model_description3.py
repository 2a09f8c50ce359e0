"""Validates an FMI 3.0 modelDescription.xml against the FMI 3.0 schema and
checks what the schema cannot and importers do: the instantiation token is,
byte for byte, the library's; both interfaces name the library
MODEL_IDENTIFIER; value references and names are unique; exactly one
independent variable; causality, variability, initial and start agree; every
output is listed once under Output, every derivative under
ContinuousStateDerivative, and InitialUnknown holds exactly the variables it
must; dependencies name knowns by value reference, with kinds where they are
allowed; units are defined. With sources/buildDescription.xml beside it (the
archive's staged tree), that file is validated against its schema too and
must name the same model.

usage: validate_model_description3.py MODEL_DESCRIPTION TOKEN MODEL_IDENTIFIER --schema=SCHEMA_DIR

SCHEMA_DIR is empty where the build has no FMU_SHARED_DIR.

Exits with 77, the test's "skipped", when xmlschema or the schema is missing.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

SKIPPED = 77
FLOATS = ("Float32", "Float64")
PARAMETERS = ("parameter", "structuralParameter")

# The initial values each causality and variability allow, the default first;
# a combination that is missing is not allowed at all.
ALLOWED_INITIAL = {
    ("parameter", "fixed"): ["exact"], ("parameter", "tunable"): ["exact"],
    ("structuralParameter", "fixed"): ["exact"], ("structuralParameter", "tunable"): ["exact"],
    ("calculatedParameter", "fixed"): ["calculated", "approx"],
    ("calculatedParameter", "tunable"): ["calculated", "approx"],
    ("input", "discrete"): ["exact"], ("input", "continuous"): ["exact"],
    ("output", "constant"): ["exact"],
    ("output", "discrete"): ["calculated", "exact", "approx"],
    ("output", "continuous"): ["calculated", "exact", "approx"],
    ("local", "constant"): ["exact"],
    ("local", "fixed"): ["calculated", "approx"], ("local", "tunable"): ["calculated", "approx"],
    ("local", "discrete"): ["calculated", "exact", "approx"],
    ("local", "continuous"): ["calculated", "exact", "approx"],
    ("independent", "continuous"): [None],
}


def default_variability(tag, causality):
    if causality in PARAMETERS + ("calculatedParameter",):
        return "fixed"
    return "continuous" if tag in FLOATS else "discrete"


def check_variables(root, failures):
    """The variables by value reference, each with its causality, variability
    and initial as they are in effect."""
    variables = {}
    names = set()
    units = {unit.get("name") for unit in root.iter("Unit")}
    display_units = {unit.get("name") for unit in root.iter("DisplayUnit")}
    independents = []
    for element in root.find("ModelVariables"):
        if not isinstance(element.tag, str):
            continue
        name = element.get("name")
        vr = int(element.get("valueReference"))
        if vr in variables:
            failures.append("value reference %d is used by %s and %s" % (vr, variables[vr]["name"], name))
        if name in names:
            failures.append("the name %s is used twice" % name)
        names.add(name)
        causality = element.get("causality", "local")
        variability = element.get("variability", default_variability(element.tag, causality))
        allowed = ALLOWED_INITIAL.get((causality, variability))
        initial = element.get("initial")
        if allowed is None:
            failures.append("%s: causality %s with variability %s is not allowed" % (name, causality, variability))
        elif initial is None:
            initial = allowed[0]
        elif initial not in allowed:
            failures.append("%s: initial %s is not allowed for causality %s, variability %s" %
                            (name, initial, causality, variability))
        has_start = element.get("start") is not None or element.find("Start") is not None
        if initial in ("exact", "approx") and not has_start:
            failures.append("%s: initial %s needs a start value" % (name, initial))
        if (initial == "calculated" or causality == "independent") and has_start:
            failures.append("%s: has a start value, which initial %s forbids" % (name, initial or "(none)"))
        if variability == "continuous" and element.tag not in FLOATS:
            failures.append("%s: only floats can be continuous" % name)
        for attribute, defined in (("unit", units), ("displayUnit", display_units)):
            if element.get(attribute) is not None and element.get(attribute) not in defined:
                failures.append("%s: %s %s is not defined" % (name, attribute, element.get(attribute)))
        if causality == "independent":
            independents.append(name)
            if element.tag not in FLOATS:
                failures.append("%s: the independent variable must be a float" % name)
        variables[vr] = {"name": name, "tag": element.tag, "causality": causality, "variability": variability,
                         "initial": initial, "derivative": element.get("derivative")}
    if len(independents) != 1:
        failures.append("exactly one independent variable is needed, found %s" % independents)
    for vr, variable in variables.items():
        if variable["derivative"] is not None:
            state = variables.get(int(variable["derivative"]))
            if state is None:
                failures.append("%s: derivative names value reference %s, which no variable has" %
                                (variable["name"], variable["derivative"]))
            elif state["variability"] != "continuous" or state["tag"] not in FLOATS:
                failures.append("%s: derivative of %s, which is no continuous float" %
                                (variable["name"], state["name"]))
    return variables


def check_structure(root, variables, failures):
    structure = [element for element in root.find("ModelStructure") if isinstance(element.tag, str)]
    listed = {"Output": [], "ContinuousStateDerivative": [], "InitialUnknown": []}
    # The states are what the listed derivatives are the derivatives of.
    states = set()
    for element in structure:
        derivative = variables.get(int(element.get("valueReference")), {}).get("derivative")
        if element.tag == "ContinuousStateDerivative" and derivative is not None:
            states.add(int(derivative))
    for element in structure:
        vr = int(element.get("valueReference"))
        if vr not in variables:
            failures.append("%s names value reference %d, which no variable has" % (element.tag, vr))
            continue
        listed.setdefault(element.tag, []).append(vr)
        variable = variables[vr]
        dependencies = element.get("dependencies")
        kinds = element.get("dependenciesKind")
        if dependencies is None:
            if kinds is not None:
                failures.append("%s %s: dependenciesKind without dependencies" % (element.tag, variable["name"]))
            continue
        dependencies = [int(d) for d in dependencies.split()]
        kinds = kinds.split() if kinds is not None else None
        if kinds is not None and len(kinds) != len(dependencies):
            failures.append("%s %s: %d dependencies but %d kinds" %
                            (element.tag, variable["name"], len(dependencies), len(kinds)))
        if kinds and element.tag == "InitialUnknown":
            for kind in set(kinds) & {"fixed", "tunable", "discrete"}:
                failures.append("InitialUnknown %s: dependency kind %s is not allowed there" %
                                (variable["name"], kind))
        for d in dependencies:
            known = variables.get(d)
            if known is None:
                failures.append("%s %s depends on value reference %d, which no variable has" %
                                (element.tag, variable["name"], d))
                continue
            if element.tag == "InitialUnknown":
                is_known = known["causality"] in ("input", "independent") or known["initial"] == "exact"
            else:
                is_known = known["causality"] in ("input", "independent") + PARAMETERS or d in states
            if not is_known:
                failures.append("%s %s depends on %s, which is no known there" %
                                (element.tag, variable["name"], known["name"]))

    outputs = sorted(vr for vr in variables if variables[vr]["causality"] == "output")
    if sorted(listed["Output"]) != outputs:
        failures.append("Output lists %s, the outputs are %s" % (sorted(listed["Output"]), outputs))
    # Every derivative of a local or output variable is a state's: the models
    # here have no other.
    derivatives = sorted(vr for vr, variable in variables.items() if variable["derivative"] is not None
                         and variables.get(int(variable["derivative"]), {}).get("causality") in ("local", "output"))
    if sorted(listed["ContinuousStateDerivative"]) != derivatives:
        failures.append("ContinuousStateDerivative lists %s, the derivatives are %s" %
                        (sorted(listed["ContinuousStateDerivative"]), derivatives))
    must = set()
    for vr, variable in variables.items():
        calculated = variable["initial"] in ("approx", "calculated")
        if variable["causality"] == "calculatedParameter" or (
                calculated and (variable["causality"] == "output" or vr in states or vr in derivatives)):
            must.add(vr)
    initial = listed["InitialUnknown"]
    if len(set(initial)) != len(initial) or set(initial) != must:
        failures.append("InitialUnknown lists %s, it must list %s once each" % (initial, sorted(must)))


def check_build_description(path, schema_dir, identifier, xmlschema, failures):
    build = os.path.join(os.path.dirname(path), "sources", "buildDescription.xml")
    if not os.path.isfile(build):
        return
    schema = xmlschema.XMLSchema(os.path.join(schema_dir, "fmi3BuildDescription.xsd"))
    failures += ["buildDescription.xml schema: %s" % error.reason for error in schema.iter_errors(build)]
    root = ElementTree.parse(build).getroot()
    if root.get("fmiVersion") != "3.0":
        failures.append("buildDescription.xml: fmiVersion %r, the model description's is 3.0" % root.get("fmiVersion"))
    named = {element.get("modelIdentifier") for element in root.iter("BuildConfiguration")}
    if named != {identifier}:
        failures.append("buildDescription.xml builds %s, not %s" % (sorted(named), identifier))


def validate(path, token, identifier, schema, schema_dir, xmlschema):
    """What is wrong with the description at path: a list of texts."""
    failures = ["schema: %s" % error.reason for error in schema.iter_errors(path)]

    with open(path, "rb") as file:
        first_line = file.readline()
    if not first_line.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'):
        failures.append("the file does not start with an XML declaration naming UTF-8")

    root = ElementTree.parse(path).getroot()
    if root.get("fmiVersion") != "3.0":
        failures.append("fmiVersion %r, not 3.0" % root.get("fmiVersion"))
    if root.get("instantiationToken") != token:
        failures.append("instantiationToken %r differs from the library's %r" % (root.get("instantiationToken"), token))
    interfaces = [element for element in root if element.tag in ("ModelExchange", "CoSimulation",
                                                                  "ScheduledExecution")]
    identifiers = {element.get("modelIdentifier") for element in interfaces}
    if identifiers != {identifier}:
        failures.append("modelIdentifier of the interfaces: %s" % sorted(identifiers))
    if not failures:
        # The rest reads attributes that the schema has vouched for.
        check_structure(root, check_variables(root, failures), failures)
        check_build_description(path, schema_dir, identifier, xmlschema, failures)
    return failures


def load_schema(schema_dir):
    """The module xmlschema and the schema, or the reason why the check is skipped."""
    try:
        import xmlschema
    except ImportError:
        return None, None, "python3 has no xmlschema (Debian package python3-xmlschema)"
    xsd = os.path.join(schema_dir, "fmi3ModelDescription.xsd")
    if not schema_dir or not os.path.isfile(xsd):
        missing = "no %s" % xsd if schema_dir else "FMU_SHARED_DIR is empty"
        return None, None, ("the FMI 3.0 schema is not found (%s); configure with -DFMU_SHARED_DIR=<folder> naming "
                            "a folder that holds fmi3/fmi3ModelDescription.xsd" % missing)
    return xmlschema, xmlschema.XMLSchema(xsd), None


def arguments():
    """MODEL_DESCRIPTION TOKEN MODEL_IDENTIFIER --schema=SCHEMA_DIR, the last
    named so that an empty folder stays an argument."""
    if len(sys.argv) != 5 or not sys.argv[4].startswith("--schema="):
        sys.exit("usage: %s MODEL_DESCRIPTION TOKEN MODEL_IDENTIFIER --schema=SCHEMA_DIR" % sys.argv[0])
    path, token, identifier, schema = sys.argv[1:5]
    return path, token, identifier, schema[len("--schema="):]


def main():
    path, token, identifier, schema_dir = arguments()
    xmlschema, schema, skipped = load_schema(schema_dir)
    if skipped:
        print("skipped: " + skipped)
        return SKIPPED
    failures = validate(path, token, identifier, schema, schema_dir, xmlschema)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
