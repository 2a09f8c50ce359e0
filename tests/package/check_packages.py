#!/usr/bin/python3
"""The Debian packages of the build, checked with Debian's own tools.

check_packages.py CHECK --packages DIR [options]: one check per ctest test
(see tests/package/CMakeLists.txt). A check whose tool is missing exits with
77 and says which package brings it; ctest reports it as skipped.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def need(tool, package):
    path = shutil.which(tool)
    if path is None:
        skip(f"{tool} not found (Debian package {package})")
    return path


def run(command, **kwargs):
    return subprocess.run(command, check=False, capture_output=True, text=True, **kwargs)


class Packages:
    """The .deb files of one cpack run, by package name."""

    def __init__(self, folder, names):
        self.folder = folder
        self.files = {}
        for name in names:
            found = [f for f in os.listdir(folder) if f.startswith(name + "_") and f.endswith(".deb")]
            if len(found) != 1:
                raise SystemExit(f"{name}: expected one package in {folder}, found {found}")
            self.files[name] = os.path.join(folder, found[0])

    def field(self, name, field):
        result = run(["dpkg-deb", "-f", self.files[name], field])
        if result.returncode != 0:
            raise SystemExit(f"dpkg-deb -f {self.files[name]} {field}: {result.stderr}")
        return result.stdout.strip()

    def contents(self, name):
        """Regular files and links as paths below the root, e.g. usr/bin/fmu-simulator."""
        result = run(["dpkg-deb", "-c", self.files[name]])
        if result.returncode != 0:
            raise SystemExit(f"dpkg-deb -c {self.files[name]}: {result.stderr}")
        paths = {}
        for line in result.stdout.splitlines():
            mode, path = line.split()[0], line.split()[5]
            if not mode.startswith("d"):
                paths[path.removeprefix("./")] = mode
        return paths

    def unpack(self, root):
        for path in self.files.values():
            result = run(["dpkg-deb", "-x", path, root])
            if result.returncode != 0:
                raise SystemExit(f"dpkg-deb -x {path}: {result.stderr}")


def installed_files(cmake, build, prefix, components):
    """Files `cmake --install` puts under prefix, as paths below it: every
    component when components is empty, else those named."""
    runs = [[]] if not components else [["--component", c] for c in components]
    for extra in runs:
        result = run([cmake, "--install", build, "--prefix", prefix] + extra)
        if result.returncode != 0:
            raise SystemExit(f"cmake --install {' '.join(extra)}: {result.stdout}{result.stderr}")
    found = set()
    for folder, _, files in os.walk(prefix):
        for f in files:
            found.add(os.path.relpath(os.path.join(folder, f), prefix))
    return found


def check_build(args):
    cpack = need("cpack", "cmake")
    need("dpkg-deb", "dpkg")
    need("dpkg-shlibdeps", "dpkg-dev")
    # CPack asks file(1) which staged files are ELF objects for dpkg-shlibdeps.
    need("file", "file")
    os.makedirs(args.packages, exist_ok=True)
    for f in os.listdir(args.packages):
        if f.endswith(".deb"):
            os.remove(os.path.join(args.packages, f))
    # Its preinstall step is the build's "all", with nothing left to do after the build.
    result = run([cpack, "--config", args.config, "-B", args.packages])
    print(result.stdout + result.stderr)
    if result.returncode != 0:
        raise SystemExit("cpack failed")
    Packages(args.packages, args.names)


def check_contents(args):
    need("dpkg-deb", "dpkg")
    packages = Packages(args.packages, args.names)
    errors = []
    contents = {name: packages.contents(name) for name in args.names}

    # What each package must hold at the least, and how.
    expected = {
        "fmu-simulator": {"usr/bin/fmu-simulator": "-rwxr-xr-x", "usr/share/doc/fmu-simulator/README.md": "-rw-r--r--"},
        "fmu-simulator-mpi": {f"usr/{args.libdir}/fmu-simulator/fmu-simulator-mpi.so": "-rw-r--r--"},
        "simplethermal-fmu": {f"usr/share/simpleThermal/simpleThermal{suffix}": "-rw-r--r--"
                              for suffix in (".fmu", "_ref.csv", "_ref.opt", "_in.csv")},
    }
    if args.man_page:
        expected["fmu-simulator"]["usr/share/man/man1/fmu-simulator.1.gz"] = "-rw-r--r--"
    for name in args.names:
        for doc in ("copyright", "changelog.gz"):
            expected[name][f"usr/share/doc/{name}/{doc}"] = "-rw-r--r--"
        for path, mode in expected[name].items():
            if path not in contents[name]:
                errors.append(f"{name}: {path} is missing")
            elif contents[name][path] != mode:
                errors.append(f"{name}: {path} has mode {contents[name][path]}, not {mode}")

    # Every installed file in exactly one package, but for the components that
    # no package takes; nothing else in them but each package's own documentation.
    with tempfile.TemporaryDirectory() as work:
        everything = installed_files(args.cmake, args.build, os.path.join(work, "all"), [])
        left_out = set()
        if args.left_out:
            left_out = installed_files(args.cmake, args.build, os.path.join(work, "left"), args.left_out)
    wanted = {"usr/" + path for path in everything - left_out}
    owners = {}
    for name in args.names:
        for path in contents[name]:
            owners.setdefault(path, []).append(name)
    for path in sorted(wanted - owners.keys()):
        errors.append(f"{path}: installed, but in no package (its install rule names no packaged component)")
    for path in sorted(owners.keys() - wanted):
        if not path.startswith(f"usr/share/doc/{owners[path][0]}/"):
            errors.append(f"{path}: in {owners[path][0]}, but not installed by cmake --install, or left out")
    for path, names in sorted(owners.items()):
        if len(names) > 1:
            errors.append(f"{path}: in more than one package: {', '.join(names)}")

    # No ELF file under /usr/share (the unpacked FMU's libraries would be).
    with tempfile.TemporaryDirectory() as root:
        packages.unpack(root)
        for folder, _, files in os.walk(os.path.join(root, "usr", "share")):
            for f in files:
                path = os.path.join(folder, f)
                with open(path, "rb") as stream:
                    if stream.read(4) == b"\x7fELF":
                        errors.append(f"{os.path.relpath(path, root)}: an ELF file under /usr/share")

    for name in args.names:
        print(f"{name}:")
        for path in sorted(contents[name]):
            print(f"  {contents[name][path]} {path}")
    report(errors)


def check_control(args):
    need("dpkg-deb", "dpkg")
    dpkg = need("dpkg", "dpkg")
    packages = Packages(args.packages, args.names)
    errors = []
    native = run([dpkg, "--print-architecture"]).stdout.strip()

    def expect(name, field, test, what):
        value = packages.field(name, field)
        print(f"{name}: {field}: {value}")
        if not test(value):
            errors.append(f"{name}: {field} is '{value}', expected {what}")

    def names(value):
        """The package names of a relationship field, without versions."""
        return {re.sub(r"\s*\(.*\)", "", alternative).strip()
                for part in value.split(",") for alternative in part.split("|") if part.strip()}

    for name in args.names:
        expect(name, "Version", lambda v: v == args.version, args.version)
        architecture = "all" if name == "simplethermal-fmu" else native
        expect(name, "Architecture", lambda v, a=architecture: v == a, architecture)
        for field in ("Maintainer", "Section", "Priority"):
            expect(name, field, lambda v: v != "", "a value")
        # A synopsis and an extended description below it.
        expect(name, "Description", lambda v: "\n " in v and len(v.splitlines()[0]) <= 80,
               "a synopsis of at most 80 characters and an extended description")
        libraries = names(packages.field(name, "Depends"))
        mpi = {d for d in libraries if d.startswith("libopenmpi")}
        if name != "fmu-simulator-mpi" and mpi:
            errors.append(f"{name}: depends on Open MPI ({', '.join(sorted(mpi))}); only fmu-simulator-mpi may")
    if "fmu-simulator" in args.names:
        depends = names(packages.field("fmu-simulator", "Depends"))
        print(f"fmu-simulator: Depends: {packages.field('fmu-simulator', 'Depends')}")
        for library in ("libzip", "libpugixml", "libsundials-cvode", "libsundials-kinsol"):
            if not any(d.startswith(library) for d in depends):
                errors.append(f"fmu-simulator: Depends names no {library}*")
        if "fmu-simulator-mpi" in args.names:
            expect("fmu-simulator", "Suggests", lambda v: "fmu-simulator-mpi" in names(v), "fmu-simulator-mpi")
    if "fmu-simulator-mpi" in args.names:
        expect("fmu-simulator-mpi", "Depends",
               lambda v: f"fmu-simulator (= {args.version})" in v and any(d.startswith("libopenmpi") for d in names(v)),
               f"fmu-simulator (= {args.version}) and Open MPI's library")
    if "simplethermal-fmu" in args.names:
        expect("simplethermal-fmu", "Depends", lambda v: v == "", "nothing: the FMU needs no package to be installed")
    report(errors)


def check_apt(args):
    apt = need("apt-get", "apt")
    packages = Packages(args.packages, args.names)
    # Simulated: the dependencies are resolved against the machine's package
    # lists and what is installed, and nothing is changed.
    result = run([apt, "install", "--simulate", "--yes"] + list(packages.files.values()))
    print(result.stdout + result.stderr)
    if result.returncode != 0:
        raise SystemExit("apt-get install --simulate refuses the packages")
    for name in args.names:
        if not re.search(rf"^Inst {re.escape(name)} ", result.stdout, re.M):
            raise SystemExit(f"apt-get would not install {name}")


def check_lintian(args):
    lintian = need("lintian", "lintian")
    packages = Packages(args.packages, args.names)
    result = run([lintian, "--fail-on", "error"] + list(packages.files.values()))
    print(result.stdout + result.stderr)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    if result.returncode != 0 or errors:
        raise SystemExit(f"lintian reports {len(errors)} errors (exit status {result.returncode})")


def check_run(args):
    need("dpkg-deb", "dpkg")
    packages = Packages(args.packages, args.names)
    with tempfile.TemporaryDirectory() as root:
        packages.unpack(root)
        simulator = os.path.join(root, "usr", "bin", "fmu-simulator")
        fmu = os.path.join(root, "usr", "share", "simpleThermal", "simpleThermal.fmu")
        # u = 2 W into C = 1 J/K for 10 s heats 20 degC to 40 degC.
        result = run([simulator, fmu, "--start-value", "u", "2", "--stop-time", "10"], cwd=root, timeout=120)
        print(result.stdout + result.stderr)
        if result.returncode != 0 or "final: t = 10 s, y = 40 degC" not in result.stdout.splitlines():
            raise SystemExit(f"the unpacked simulator did not reach y = 40 degC (exit status {result.returncode})")
        if args.mpiexec:
            # Under a launcher the simulator loads its MPI module from the
            # place the other package puts it; Open MPI refuses root without both.
            env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
            result = run([args.mpiexec, "--oversubscribe", "-np", "2", simulator, fmu, "--sweep", "heatCapacity", "1,2",
                          "--start-value", "u", "2", "--stop-time", "10", "--quiet"], cwd=root, env=env, timeout=120)
            print(result.stdout + result.stderr)
            if result.returncode != 0 or "2 runs in" not in result.stdout or "on 2 MPI ranks" not in result.stdout:
                raise SystemExit(f"the unpacked simulator's sweep on 2 MPI ranks failed (exit status {result.returncode})")
            for line in ("run 1 (heatCapacity=1): t = 10 s, y = 40 degC", "run 2 (heatCapacity=2): t = 10 s, y = 30 degC"):
                if line not in result.stdout.splitlines():
                    raise SystemExit(f"the sweep on MPI ranks did not print '{line}'")


def check_man_page(args):
    if not args.man_page:
        skip("the build made no man page: help2man was not found when it was configured (Debian package help2man)")
    need("dpkg-deb", "dpkg")
    packages = Packages(args.packages, ["fmu-simulator"])
    with tempfile.TemporaryDirectory() as root:
        packages.unpack(root)
        simulator = os.path.join(root, "usr", "bin", "fmu-simulator")
        with gzip.open(os.path.join(root, "usr", "share", "man", "man1", "fmu-simulator.1.gz"), "rt") as stream:
            page = stream.read()
        help_text = run([simulator, "--help"]).stdout
    # roff escapes every hyphen of an option.
    text = page.replace("\\-", "-")
    errors = []
    if not re.search(rf'^\.TH FMU-SIMULATOR "1" "[^"]*" "fmu-simulator {re.escape(args.version)}"', page, re.M):
        errors.append(f"the title line names no fmu-simulator {args.version}")
    for section in ("NAME", "DESCRIPTION", "EXAMPLES"):
        if not re.search(rf"^\.SH {section}$", page, re.M):
            errors.append(f"no {section} section")
    options = re.findall(r"^\s+(?:-\w, )?(--[a-z-]+)", help_text, re.M)
    if len(options) < 10:
        errors.append(f"--help shows only {len(options)} options: {options}")
    for option in options:
        if not re.search(rf"\\fB{re.escape(option)}\\fR", text):
            errors.append(f"{option} of --help is not among the page's options")
    examples = text[text.find(".SH EXAMPLES"):]
    for option in ("--sweep", "--final-state-file", "--initial-state-file", "--compare"):
        if option not in examples:
            errors.append(f"the examples show no {option}")
    report(errors)


def report(errors):
    for error in errors:
        print(f"error: {error}")
    if errors:
        raise SystemExit(f"{len(errors)} errors")


CHECKS = {
    "build": check_build,
    "contents": check_contents,
    "control": check_control,
    "apt": check_apt,
    "lintian": check_lintian,
    "run": check_run,
    "man-page": check_man_page,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=CHECKS)
    parser.add_argument("--packages", required=True, help="folder of the .deb files")
    parser.add_argument("--names", nargs="+", required=True, help="the packages of this build")
    parser.add_argument("--config", help="CPackConfig.cmake of the build")
    parser.add_argument("--version")
    parser.add_argument("--cmake")
    parser.add_argument("--build", help="the build folder")
    parser.add_argument("--libdir", help="CMAKE_INSTALL_LIBDIR")
    parser.add_argument("--left-out", nargs="*", default=[], help="install components no package takes")
    parser.add_argument("--man-page", action="store_true", help="the build made the man page")
    parser.add_argument("--mpiexec", help="an MPI launcher, to sweep on ranks with the unpacked packages")
    args = parser.parse_args()
    CHECKS[args.check](args)


if __name__ == "__main__":
    main()
