"""Reads a Windows FMU library with objdump -p and checks what a Windows
importer meets: it imports nothing beyond Windows' own system DLLs (no
runtime of the compiler: libgcc, libstdc++ and winpthread are linked in),
and it exports exactly the given names, the same list the Linux library's
version script holds.

usage: check_dll.py OBJDUMP DLL EXPORT...
"""
import re
import subprocess
import sys

# Windows' own DLLs that a MinGW-w64 library may import: the kernel and the
# system's C runtime (the older msvcrt or the universal one).
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll", "advapi32.dll", "user32.dll"}
SYSTEM_PATTERN = re.compile(r"^api-ms-win-[a-z0-9-]+\.dll$")


def main():
    objdump, dll = sys.argv[1:3]
    expected = set(sys.argv[3:])
    out = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout

    imports = re.findall(r"^\s*DLL Name: (\S+)$", out, re.MULTILINE)
    names = []
    table = out.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) == 2:
        for line in table[1].splitlines()[1:]:
            match = re.match(r"^\s*\[\s*\d+\] (\S+)$", line)
            if not match:
                break
            names.append(match.group(1))

    failures = []
    for name in imports:
        if name.lower() not in SYSTEM_DLLS and not SYSTEM_PATTERN.match(name.lower()):
            failures.append("imports %s, which is no Windows system DLL" % name)
    if not imports:
        failures.append("no import table found: not a DLL objdump can read?")
    if set(names) != expected:
        failures.append("exports %s beyond the list, lacks %s" %
                        (sorted(set(names) - expected), sorted(expected - set(names))))
    print("imports: %s" % ", ".join(imports))
    print("exports (%d): %s" % (len(names), ", ".join(names)))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
