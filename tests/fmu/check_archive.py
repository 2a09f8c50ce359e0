"""Reads an FMU archive with Python's zipfile and checks what every FMI
importer relies on: the entries, their content, store or deflate only,
forward slashes, no ZIP64, no encryption, no links, under
binaries/<platform>/ (FMI 2.0's linux64 and win64, FMI 3.0's x86_64-linux and
x86_64-windows) only libraries built for that platform, and in sources/ no
header named as one of the standard's, which an importer supplies itself.

usage: check_archive.py ARCHIVE STAGE_DIR ENTRY...

An ENTRY ending in "/" stands for every file under that folder of STAGE_DIR.
"""
import os
import re
import stat
import struct
import sys
import zipfile

def extra_field_ids(extra):
    ids = []
    while len(extra) >= 4:
        header_id, size = struct.unpack("<HH", extra[:4])
        ids.append(header_id)
        extra = extra[4 + size:]
    return ids


def staged_files(stage, entries):
    files = set()
    for entry in entries:
        if not entry.endswith("/"):
            files.add(entry)
            continue
        for folder, _, names in os.walk(os.path.join(stage, entry)):
            relative = os.path.relpath(folder, stage).replace(os.sep, "/")
            files.update(relative + "/" + name for name in names)
    return files


# The standard's own headers: an importer's build puts its copies first on the
# include path, and a file of that name in sources/ would stand for them.
STANDARD_HEADERS = {"fmi2Functions.h", "fmi2FunctionTypes.h", "fmi2TypesPlatform.h", "fmi3Functions.h",
                    "fmi3FunctionTypes.h", "fmi3PlatformTypes.h"}


# What the first bytes of a library for each platform folder are: an x86-64
# ELF shared object, or an x86-64 PE image.
def platform_mismatch(name, data):
    parts = name.split("/")
    if len(parts) != 3 or parts[0] != "binaries":
        return None
    platform = parts[1]
    if platform in ("linux64", "x86_64-linux"):
        if data[:4] != b"\x7fELF" or data[4] != 2 or struct.unpack("<H", data[18:20])[0] != 0x3E:
            return "%s: not an x86-64 ELF library" % name
    elif platform in ("win64", "x86_64-windows"):
        if data[:2] != b"MZ" or len(data) < 64:
            return "%s: not a Windows image" % name
        pe = struct.unpack("<I", data[60:64])[0]
        if data[pe:pe + 4] != b"PE\0\0" or struct.unpack("<H", data[pe + 4:pe + 6])[0] != 0x8664:
            return "%s: not an x86-64 Windows image" % name
    return None


# FMI 3.0 names its platform folders <arch>-<sys>; a 2.0 name there is a
# folder that no 3.0 importer looks in.
FMI3_PLATFORM = re.compile(r"^(aarch32|aarch64|x86|x86_64)-(darwin|linux|windows)$")


def fmi_version(fmu):
    match = re.search(rb'fmiVersion="([^"]*)"', fmu.read("modelDescription.xml"))
    return match.group(1).decode() if match else None


def main():
    archive, stage = sys.argv[1:3]
    expected = staged_files(stage, sys.argv[3:])
    failures = []
    with zipfile.ZipFile(archive) as fmu:
        broken = fmu.testzip()
        if broken is not None:
            failures.append("CRC error in %s" % broken)
        infos = fmu.infolist()
        files = {info.filename for info in infos if not info.is_dir()}
        if files != expected:
            failures.append("entries %s, expected %s" % (sorted(files), sorted(expected)))
        version = fmi_version(fmu) if "modelDescription.xml" in files else None
        for info in infos:
            name = info.filename
            parts = name.split("/")
            if version == "3.0" and parts[0] == "binaries" and len(parts) > 2 and not FMI3_PLATFORM.match(parts[1]):
                failures.append("%s: %s is no FMI 3.0 platform tuple" % (name, parts[1]))
            if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
                failures.append("%s: compression method %d" % (name, info.compress_type))
            if "\\" in name or name.startswith("/") or ".." in name.split("/"):
                failures.append("%s: not a plain relative name with forward slashes" % name)
            if info.extract_version > 20:
                failures.append("%s: needs version %d to extract" % (name, info.extract_version))
            if 0x0001 in extra_field_ids(info.extra):
                failures.append("%s: has a ZIP64 extra field" % name)
            if info.flag_bits & 0x1:
                failures.append("%s: encrypted" % name)
            if info.flag_bits & 0x8 and info.compress_type != zipfile.ZIP_DEFLATED:
                failures.append("%s: data descriptor without deflate" % name)
            if info.create_system == 3 and stat.S_ISLNK(info.external_attr >> 16):
                failures.append("%s: a symbolic link" % name)
            if name.startswith("sources/") and name.rsplit("/", 1)[-1] in STANDARD_HEADERS:
                failures.append("%s: has the name of a header the importer supplies" % name)
            if name in expected:
                data = fmu.read(name)
                with open(os.path.join(stage, name), "rb") as staged:
                    if data != staged.read():
                        failures.append("%s: differs from the staged file" % name)
                mismatch = platform_mismatch(name, data)
                if mismatch:
                    failures.append(mismatch)
    with open(archive, "rb") as file:
        data = file.read()
    end = data.rfind(b"PK\x05\x06")
    if end < 0:
        failures.append("no end of central directory record")
    elif end >= 20 and data[end - 20:end - 16] == b"PK\x06\x07":
        failures.append("the archive has a ZIP64 end of central directory locator")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
