"""Validates modelDescription.xml against the FMI 2.0 schema and checks that
its GUID is, byte for byte, the one the library was built with.

usage: validate_model_description.py MODEL_DESCRIPTION XSD GUID
"""
import sys
import xml.etree.ElementTree as ElementTree

import xmlschema


def main():
    path, xsd, guid = sys.argv[1:4]
    failures = []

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
    if identifiers != {"simpleThermal"}:
        failures.append("modelIdentifier of ModelExchange and CoSimulation: %s" % sorted(identifiers))

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
