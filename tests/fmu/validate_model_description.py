"""Validates modelDescription.xml against the FMI 2.0 schema and checks that
its GUID is, byte for byte, the one the library was built with, and that both
interfaces name the library MODEL_IDENTIFIER.

usage: validate_model_description.py MODEL_DESCRIPTION GUID MODEL_IDENTIFIER --schema=SCHEMA_DIR

SCHEMA_DIR is empty where the build has no FMU_SHARED_DIR.

Exits with 77, the test's "skipped", when xmlschema or the schema is missing.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

SKIPPED = 77


def main():
    path, guid, identifier, schema = sys.argv[1:5]
    if not schema.startswith("--schema="):
        sys.exit("usage: %s MODEL_DESCRIPTION GUID MODEL_IDENTIFIER --schema=SCHEMA_DIR" % sys.argv[0])
    schema_dir = schema[len("--schema="):]
    failures = []

    try:
        import xmlschema
    except ImportError:
        print("skipped: python3 has no xmlschema (Debian package python3-xmlschema)")
        return SKIPPED
    xsd = os.path.join(schema_dir, "fmi2ModelDescription.xsd")
    if not schema_dir or not os.path.isfile(xsd):
        missing = "no %s" % xsd if schema_dir else "FMU_SHARED_DIR is empty"
        print("skipped: the FMI 2.0 schema is not found (%s); configure with -DFMU_SHARED_DIR=<folder> naming a "
              "folder that holds fmi2-schema/fmi2ModelDescription.xsd" % missing)
        return SKIPPED

    schema = xmlschema.XMLSchema(xsd)
    failures += ["schema: %s" % error.reason for error in schema.iter_errors(path)]

    with open(path, "rb") as file:
        first_line = file.readline()
    if not first_line.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'):
        failures.append("the file does not start with an XML declaration naming UTF-8")

    root = ElementTree.parse(path).getroot()
    if root.get("guid") != guid:
        failures.append("guid %r differs from the library's %r" % (root.get("guid"), guid))
    identifiers = {element.get("modelIdentifier") for element in root if element.tag in ("ModelExchange", "CoSimulation")}
    if identifiers != {identifier}:
        failures.append("modelIdentifier of ModelExchange and CoSimulation: %s" % sorted(identifiers))

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
