"""Checks the libraries an archive packs against the ones the build linked:
each packed library is stripped (no debug section, no symbol table; an ELF
library keeps .dynsym) and holds every loaded section of the linked one with
the same bytes and no other (the same code, exports and imports), and its
debug file lies where gdb finds it: an ELF library's under
BUILD_ID_DIR/.build-id/xx/yyyy.debug by its build ID, a DLL's named by its
.gnu_debuglink. The debug file keeps the symbol table and the debug
information the linked library had.

usage: check_stripped.py --objdump=OBJDUMP --readelf=READELF --file=FILE --build-id-dir=BUILD_ID_DIR
                         PACKED LINKED DEBUG [PACKED LINKED DEBUG]...

Each --name=value applies to the triples after it: a DLL's come after
--objdump=<MinGW-w64 objdump>. FILE may be empty: then file(1) is not asked.
"""
import os
import re
import subprocess
import sys


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def sections(objdump, path):
    """Name -> flags of every section objdump lists."""
    found = {}
    for line in output(objdump, "-h", "-w", path).splitlines():
        match = re.match(r"^\s*\d+\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+\S+\s+(.*)$", line)
        if match:
            found[match.group(1)] = {flag.strip() for flag in match.group(2).split(",")}
    return found


def contents(objdump, path, name):
    dump = output(objdump, "-s", "-j", name, path)
    return dump[dump.index("Contents of section"):]


def build_id(readelf, path):
    match = re.search(r"Build ID: ([0-9a-f]+)", output(readelf, "-n", path))
    return match.group(1) if match else None


def check(objdump, readelf, file_program, build_id_dir, packed, linked, debug):
    failures = []
    elf = open(linked, "rb").read(4) == b"\x7fELF"
    ours = sections(objdump, packed)
    theirs = sections(objdump, linked)

    debugging = sorted(name for name in ours if name.startswith(".debug"))
    if debugging:
        failures.append("%s keeps %s" % (packed, debugging))
    if elf:
        table = output(readelf, "-S", "-W", packed)
        if ".symtab" in table or ".dynsym" not in table:
            failures.append("%s: .symtab kept or .dynsym gone" % packed)
        if file_program and ", stripped" not in output(file_program, packed):
            failures.append("%s: file(1) does not call it stripped" % packed)
    elif "no symbols" not in output(objdump, "-t", packed):
        failures.append("%s keeps its symbol table" % packed)

    # The loaded sections, byte for byte: a DLL gains only its debug link.
    loaded = {name for name, flags in theirs.items() if "ALLOC" in flags}
    kept = {name for name, flags in ours.items() if "ALLOC" in flags and name != ".gnu_debuglink"}
    if kept != loaded:
        failures.append("%s: loaded sections %s, the linked library's %s" % (packed, sorted(kept), sorted(loaded)))
    for name in sorted(loaded & kept):
        if "CONTENTS" in theirs[name] and contents(objdump, packed, name) != contents(objdump, linked, name):
            failures.append("%s: section %s differs from the linked library's" % (packed, name))

    if elf:
        identity = build_id(readelf, packed)
        expected = os.path.join(build_id_dir, ".build-id", identity[:2], identity[2:] + ".debug") if identity else ""
        if not identity or not os.path.isfile(expected) or os.path.realpath(expected) != os.path.realpath(debug):
            failures.append("%s: no debug file %s for build ID %s" % (packed, expected, identity))
        elif build_id(readelf, debug) != identity:
            failures.append("%s: another build ID than %s's" % (debug, packed))
    elif os.path.basename(debug).encode() + b"\0" not in open(packed, "rb").read():
        failures.append("%s: its .gnu_debuglink does not name %s" % (packed, os.path.basename(debug)))
    if os.path.isfile(debug):
        kept_there = sections(objdump, debug)
        if elf and ".symtab" not in output(readelf, "-S", "-W", debug):
            failures.append("%s lacks the symbol table" % debug)
        wanted = {name for name in theirs if name.startswith(".debug")}
        if not wanted <= set(kept_there):
            failures.append("%s lacks %s" % (debug, sorted(wanted - set(kept_there))))
    else:
        failures.append("no debug file %s" % debug)
    return failures


def main():
    settings = {"objdump": "", "readelf": "", "file": "", "build-id-dir": ""}
    failures = []
    files = []
    for argument in sys.argv[1:]:
        match = re.match(r"^--([a-z-]+)=(.*)$", argument)
        if match and match.group(1) in settings:
            settings[match.group(1)] = match.group(2)
            continue
        files.append(argument)
        if len(files) == 3:
            failures += check(settings["objdump"], settings["readelf"], settings["file"], settings["build-id-dir"],
                              *files)
            print("checked %s" % files[0])
            files = []
    if files:
        sys.exit(__doc__)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
