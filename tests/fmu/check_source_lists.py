"""Checks the two lists of the files an importer compiles, as the build
staged them: <SourceFiles> under both interfaces of modelDescription.xml and
the one <SourceFileSet language="C++14"> of sources/buildDescription.xml
name the same files, in the same order, for the same model identifier; each
lies in sources/, and every C or C++ source there is listed. With --schema,
buildDescription.xml is validated against fmi3BuildDescription.xsd instead.

usage: check_source_lists.py STAGE [--schema=SCHEMA_DIR]

Exits with 77, the test's "skipped", when xmlschema or the schema is missing.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

SKIPPED = 77
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")


def validate(build_description, schema_dir):
    try:
        import xmlschema
    except ImportError:
        print("skipped: python3 has no xmlschema (Debian package python3-xmlschema)")
        return SKIPPED
    xsd = os.path.join(schema_dir, "fmi3BuildDescription.xsd")
    if not schema_dir or not os.path.isfile(xsd):
        missing = "no %s" % xsd if schema_dir else "FMU_SHARED_DIR is empty"
        print("skipped: the FMI 3.0 schema is not found (%s); configure with -DFMU_SHARED_DIR=<folder> naming a "
              "folder that holds fmi3/fmi3BuildDescription.xsd" % missing)
        return SKIPPED
    errors = [error.reason for error in xmlschema.XMLSchema(xsd).iter_errors(build_description)]
    for error in errors:
        print("schema: %s" % error)
    return 1 if errors else 0


def main():
    stage = sys.argv[1]
    sources = os.path.join(stage, "sources")
    build_description = os.path.join(sources, "buildDescription.xml")
    if len(sys.argv) > 2:
        if len(sys.argv) != 3 or not sys.argv[2].startswith("--schema="):
            sys.exit("usage: %s STAGE [--schema=SCHEMA_DIR]" % sys.argv[0])
        return validate(build_description, sys.argv[2][len("--schema="):])

    failures = []
    model = ElementTree.parse(os.path.join(stage, "modelDescription.xml")).getroot()
    lists = {}
    for interface in model:
        if interface.tag in ("ModelExchange", "CoSimulation"):
            files = interface.find("SourceFiles")
            lists[interface.tag] = [f.get("name") for f in files.findall("File")] if files is not None else []
    identifiers = {e.get("modelIdentifier") for e in model if e.tag in ("ModelExchange", "CoSimulation")}

    build = ElementTree.parse(build_description).getroot()
    configurations = build.findall("BuildConfiguration")
    sets = [s for c in configurations for s in c.findall("SourceFileSet")]
    if build.get("fmiVersion") != "3.0" or len(configurations) != 1 or len(sets) != 1:
        failures.append("buildDescription.xml: not one configuration with one source file set of fmiVersion 3.0")
    else:
        if configurations[0].get("modelIdentifier") not in identifiers or len(identifiers) != 1:
            failures.append("buildDescription.xml is for %s, the interfaces for %s" %
                            (configurations[0].get("modelIdentifier"), sorted(identifiers)))
        if sets[0].get("language") != "C++14":
            failures.append("the source file set's language is %r, not C++14" % sets[0].get("language"))
        if sets[0].findall("PreprocessorDefinition") or sets[0].findall("IncludeDirectory"):
            failures.append("the source file set has definitions or include folders, which importers do not all use")
        lists["buildDescription.xml"] = [f.get("name") for f in sets[0].findall("SourceFile")]

    listed = lists.get("ModelExchange", [])
    if not listed:
        failures.append("ModelExchange lists no <SourceFiles>")
    for name, files in sorted(lists.items()):
        if files != listed:
            failures.append("%s lists %s, ModelExchange %s" % (name, files, listed))
    for name in listed:
        if "\\" in name or name.startswith("/") or not os.path.isfile(os.path.join(sources, name)):
            failures.append("%s is no file of sources/ named with forward slashes" % name)
    for folder, _, names in os.walk(sources):
        for name in names:
            relative = os.path.relpath(os.path.join(folder, name), sources).replace(os.sep, "/")
            if name.endswith(SOURCE_SUFFIXES) and relative not in listed:
                failures.append("sources/%s is compiled by no list" % relative)

    print("%d files listed alike in %s" % (len(listed), ", ".join(sorted(lists))))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
