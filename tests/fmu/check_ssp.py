"""Reads an SSP archive with Python's zipfile and checks its SystemStructure.ssd
as other SSP 1.0 tools need it: version 1.0; the conventional prefixes for the
standard's namespaces, declared on the root; names of letters, digits and
underscores; a type on every connector; every connection written from its
source (the direction its ends' kinds give); the communication step in both
step-size annotations, alike; every component's FMU inside the archive, under
resources/, with a variable of each connector's name, causality and type. With
--schema=SCHEMA_DIR it validates the SSD against the SSP 1.0 schema instead.

usage: check_ssp.py ARCHIVE [--schema=SCHEMA_DIR]

SCHEMA_DIR is empty where the build has no FMU_SHARED_DIR. Exits with 77, the
test's "skipped", when xmlschema or the schema is missing.
"""
import io
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

SKIPPED = 77
SSD = "http://ssp-standard.org/SSP1/SystemStructureDescription"
SSC = "http://ssp-standard.org/SSP1/SystemStructureCommon"
PREFIXES = {SSD: "ssd", SSC: "ssc", "http://ssp-standard.org/SSP1/SystemStructureParameterValues": "ssv",
            "http://ssp-standard.org/SSP1/SystemStructureParameterMapping": "ssm",
            "http://ssp-standard.org/SSP1/SystemStructureSignalDictionary": "ssb"}
OMS = "https://raw.githubusercontent.com/OpenModelica/OMSimulator/master/schema/oms.xsd"
OSP = "http://opensimulationplatform.com/SSP/OSPAnnotations"
NAME = re.compile(r"^[a-zA-Z][a-zA-Z0-9_]*$")
TYPES = ("Real", "Integer", "Boolean", "String", "Enumeration", "Binary")
# SSP 1.0's legal (owner, kind) source -> destination pairs; the owner is the
# system itself when the connection names no element.
LEGAL = {
    ("system", "parameter"): {("system", "calculatedParameter"), ("system", "output"), ("element", "parameter"),
                              ("element", "input"), ("element", "inout")},
    ("system", "input"): {("system", "output"), ("element", "input"), ("element", "inout")},
    ("element", "calculatedParameter"): {("element", "parameter"), ("element", "input"), ("element", "inout"),
                                         ("system", "calculatedParameter"), ("system", "output")},
    ("element", "output"): {("element", "input"), ("element", "inout"), ("system", "output")},
    ("element", "inout"): {("element", "input"), ("system", "output")},
}


def q(namespace, tag):
    return "{%s}%s" % (namespace, tag)


def check_rules(archive, ssd_bytes, failures):
    declared = [event[1] for event in ElementTree.iterparse(io.BytesIO(ssd_bytes), events=("start-ns",))]
    for prefix, uri in declared:
        if uri in PREFIXES and prefix != PREFIXES[uri]:
            failures.append("namespace %s is bound to prefix %r, not %s" % (uri, prefix, PREFIXES[uri]))
    root = ElementTree.fromstring(ssd_bytes)
    if root.tag != q(SSD, "SystemStructureDescription") or root.get("version") != "1.0":
        failures.append("the root is no ssd:SystemStructureDescription of version 1.0")
        return
    system = root.find(q(SSD, "System"))
    named = [root, system] + system.findall(".//" + q(SSD, "Component")) + system.findall(".//" + q(SSD, "Connector"))
    for element in named:
        if not NAME.match(element.get("name", "")):
            failures.append("name %r is not of letters, digits and underscores" % element.get("name"))

    # Connectors by (element, name): their kind, their type.
    connectors = {}
    owners = [(None, system)] + [(c.get("name"), c) for c in system.find(q(SSD, "Elements"))]
    for owner, element in owners:
        for connector in element.findall(q(SSD, "Connectors") + "/" + q(SSD, "Connector")):
            types = [child.tag.split("}")[1] for child in connector if child.tag in [q(SSC, t) for t in TYPES]]
            if len(types) != 1:
                failures.append("connector %s.%s has no type" % (owner or system.get("name"), connector.get("name")))
            connectors[(owner, connector.get("name"))] = (connector.get("kind"), types[0] if types else None)
    for connection in system.findall(q(SSD, "Connections") + "/" + q(SSD, "Connection")):
        start = (connection.get("startElement"), connection.get("startConnector"))
        end = (connection.get("endElement"), connection.get("endConnector"))
        if start not in connectors or end not in connectors:
            failures.append("connection %s -> %s names a connector that is not declared" % (start, end))
            continue
        source = ("system" if start[0] is None else "element", connectors[start][0])
        destination = ("system" if end[0] is None else "element", connectors[end][0])
        if destination not in LEGAL.get(source, set()):
            failures.append("connection %s -> %s is not written from its source (%s %s to %s %s)" %
                            ((start, end) + source + destination))

    # The communication step, where each of the two tools reads it.
    master = system.find("%s/%s/%s/%s/%s" % (q(SSD, "Annotations"), q(SSC, "Annotation"), q(OMS, "Annotations"),
                                             q(OMS, "SimulationInformation"), q(OMS, "FixedStepMaster")))
    algorithm = root.find("%s/%s/%s/%s/%s" % (q(SSD, "DefaultExperiment"), q(SSD, "Annotations"),
                                              q(SSC, "Annotation"), q(OSP, "Algorithm"), q(OSP, "FixedStepAlgorithm")))
    if master is None or algorithm is None:
        failures.append("a step-size annotation is missing (org.openmodelica FixedStepMaster on the system, "
                        "com.opensimulationplatform FixedStepAlgorithm on the experiment)")
    elif float(master.get("stepSize")) != float(algorithm.get("baseStepSize")):
        failures.append("the annotations give different steps: %s and %s" %
                        (master.get("stepSize"), algorithm.get("baseStepSize")))

    # Each component's connectors against its FMU's variables.
    entries = set(archive.namelist())
    for component in system.find(q(SSD, "Elements")):
        source = component.get("source", "")
        if not source.startswith("resources/") or source not in entries:
            failures.append("component %s: source %r is not an entry under resources/" % (component.get("name"),
                                                                                          source))
            continue
        with zipfile.ZipFile(io.BytesIO(archive.read(source))) as fmu:
            description = ElementTree.fromstring(fmu.read("modelDescription.xml"))
        if description.get("fmiVersion") != "2.0" or description.find("CoSimulation") is None:
            failures.append("component %s: %s is no FMI 2.0 co-simulation FMU" % (component.get("name"), source))
        variables = {v.get("name"): v for v in description.iter("ScalarVariable")}
        for (owner, name), (kind, type_name) in connectors.items():
            if owner != component.get("name") or type_name is None:
                continue
            variable = variables.get(name)
            if variable is None:
                failures.append("connector %s.%s: %s has no such variable" % (owner, name, source))
            elif variable.get("causality", "local") != kind or variable.find(type_name) is None:
                failures.append("connector %s.%s: kind %s, type %s; the variable is %s, %s" %
                                (owner, name, kind, type_name, variable.get("causality", "local"),
                                 [child.tag for child in variable]))


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and not sys.argv[2].startswith("--schema=")):
        sys.exit("usage: %s ARCHIVE [--schema=SCHEMA_DIR]" % sys.argv[0])
    failures = []
    with zipfile.ZipFile(sys.argv[1]) as archive:
        if "SystemStructure.ssd" not in archive.namelist():
            print("no SystemStructure.ssd at the archive's root")
            return 1
        ssd_bytes = archive.read("SystemStructure.ssd")
        if len(sys.argv) == 2:
            check_rules(archive, ssd_bytes, failures)
        else:
            schema_dir = sys.argv[2][len("--schema="):]
            try:
                import xmlschema
            except ImportError:
                print("skipped: python3 has no xmlschema (Debian package python3-xmlschema)")
                return SKIPPED
            xsd = os.path.join(schema_dir, "SystemStructureDescription.xsd")
            if not schema_dir or not os.path.isfile(xsd):
                missing = "no %s" % xsd if schema_dir else "FMU_SHARED_DIR is empty"
                print("skipped: the SSP 1.0 schema is not found (%s); configure with -DFMU_SHARED_DIR=<folder> "
                      "naming a folder that holds ssp/SystemStructureDescription.xsd" % missing)
                return SKIPPED
            schema = xmlschema.XMLSchema(xsd)
            failures += ["schema: %s" % error.reason for error in schema.iter_errors(io.BytesIO(ssd_bytes))]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
