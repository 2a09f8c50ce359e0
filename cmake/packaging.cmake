# Debian packages of the installation, written by the package target (cpack -G
# DEB) into the build folder. Each package is one install component, so a file
# that an install rule puts into that component is packed without an edit here:
#
#   component  package             holds
#   simulator  fmu-simulator       bin/fmu-simulator, its man page
#   mpi        fmu-simulator-mpi   the MPI module, where the simulator looks for it
#   fmu        simplethermal-fmu   every FMU archive and cross-check file under share/simpleThermal
#
# Left out: fmu_folder, the unpacked FMUs (their libraries are ELF files, which
# do not belong under /usr/share), and doc, the README under the project's
# documentation folder; each package carries its documentation in its own
# folder, /usr/share/doc/<package>, by the rules at the end (copyright,
# changelog and, for the simulator, the README), which only the packages take.
#
# The man page fmu-simulator.1 is made at build time by help2man from --help and
# --version, with the sections of fmu-simulator.h2m beside this file.
#
# CPack also runs this file, as a script, on the staged files before it packs
# them (CPACK_PRE_BUILD_SCRIPTS): it removes the RUNPATH of every ELF file. The
# build links Open MPI's libraries from the folder of their development links,
# which the installation keeps as a RUNPATH; a package takes every library from
# another Debian package, which lies where the dynamic linker looks anyway.
if(CPACK_TEMPORARY_INSTALL_DIRECTORY)
  file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
  foreach(file IN LISTS staged)
    if(NOT IS_SYMLINK ${file})
      file(READ ${file} magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        file(RPATH_REMOVE FILE ${file})
      endif()
    endif()
  endforeach()
  return()
endif()

set(FMU_PACKAGE_MAINTAINER "Seed d746d1fb maintainers <maintainers@users.noreply.c-seed-d746d1fb.example>"
    CACHE STRING "Maintainer field of the Debian packages")

# The man page, wherever the simulator is built.
find_program(FMU_HELP2MAN help2man)
# gzip is one of Debian's essential packages: it is always there.
find_program(FMU_GZIP gzip)
fmu_require(FMU_GZIP "gzip, which compresses the man page and the packages' changelogs," gzip)
set(FMU_MAN_PAGE "")
if(TARGET fmu-simulator)
  if(FMU_HELP2MAN)
    set(man_dir ${PROJECT_BINARY_DIR}/man)
    set(FMU_MAN_PAGE ${man_dir}/fmu-simulator.1.gz)
    set(include_file ${CMAKE_CURRENT_LIST_DIR}/fmu-simulator.h2m)
    # --no-discard-stderr: a --help that fails fails the build instead of
    # making an empty page. gzip -n: no name or time stamp in the file.
    add_custom_command(
      OUTPUT ${FMU_MAN_PAGE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${FMU_HELP2MAN} --no-info --no-discard-stderr --section 1 --include ${include_file}
              "--name=simulate or describe FMI 2.0 and 3.0 Functional Mock-up Units" --output ${man_dir}/fmu-simulator.1
              $<TARGET_FILE:fmu-simulator>
      COMMAND ${FMU_GZIP} -9nf ${man_dir}/fmu-simulator.1
      DEPENDS fmu-simulator ${include_file}
      COMMENT "Writing the man page fmu-simulator.1 from --help and --version"
      VERBATIM)
    add_custom_target(fmu-simulator-man ALL DEPENDS ${FMU_MAN_PAGE})
    install(FILES ${FMU_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT simulator)
  else()
    message(STATUS "No man page for fmu-simulator: help2man not found (Debian package help2man; "
                   "tools/install-deps.sh installs it)")
  endif()
endif()

# The packages of this build: the simulator's where it is built, the FMUs' always.
set(FMU_PACKAGE_COMPONENTS fmu)
if(TARGET fmu-simulator)
  list(APPEND FMU_PACKAGE_COMPONENTS simulator)
endif()
if(TARGET fmu-simulator-mpi)
  list(APPEND FMU_PACKAGE_COMPONENTS mpi)
endif()
# The components that no package takes (above).
set(FMU_PACKAGE_LEFT_OUT fmu_folder doc)
set(FMU_PACKAGE_NAME_simulator fmu-simulator)
set(FMU_PACKAGE_NAME_mpi fmu-simulator-mpi)
set(FMU_PACKAGE_NAME_fmu simplethermal-fmu)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "simpleThermal developers")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${FMU_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FMU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Built binaries keep their debug information in the build tree, not in the package.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})
# Folders as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                               WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME fmu-simulator)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SUGGESTS "fmu-simulator-mpi, simplethermal-fmu, gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
    "command-line simulator of FMI 2.0 and 3.0 Functional Mock-up Units
fmu-simulator unpacks an FMU (a .fmu archive), reads its model description and
runs it by co-simulation or by Model Exchange, with CVODE or a fixed-step Euler
integrator. It reads input profiles from CSV files and writes the results as
CSV, draws plots with gnuplot, runs parameter sweeps on worker processes,
continues runs from saved states and compares results with stored references.
It also runs systems of connected FMUs described by SSP files, by
co-simulation, solving their algebraic loops with KINSOL.
Its info command describes an FMU as text or JSON, and a system as text.
.
Sweeps on the ranks of an MPI job need the package fmu-simulator-mpi.")

set(CPACK_DEBIAN_MPI_PACKAGE_NAME fmu-simulator-mpi)
set(CPACK_DEBIAN_MPI_PACKAGE_SHLIBDEPS ON)
# The module is loaded only under a launcher; Open MPI's is mpirun.
set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS openmpi-bin)
# The module is of this very simulator: "fmu-simulator (= <version>)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_MPI_DEPENDS simulator)
set(CPACK_DEBIAN_MPI_DESCRIPTION
    "MPI module of fmu-simulator, for sweeps on the ranks of an MPI job
fmu-simulator loads this module when it is started by an MPI launcher
(mpirun, mpiexec or srun) and then shares the runs of a parameter sweep
among the ranks of the job, on one host or across a cluster. Started
otherwise, the simulator runs sweeps on local worker processes and never
loads MPI's libraries.")

set(CPACK_DEBIAN_FMU_PACKAGE_NAME simplethermal-fmu)
set(CPACK_DEBIAN_FMU_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_FMU_PACKAGE_SUGGESTS fmu-simulator)
set(CPACK_DEBIAN_FMU_DESCRIPTION
    "simpleThermal, a Functional Mock-up Unit of a thermal capacitor, FMI 2.0 and 3.0
simpleThermal.fmu models a lumped thermal capacitor, der(x) = u / heatCapacity
with the output y = x, for Model Exchange and Co-Simulation, with binaries for
64-bit Linux and 64-bit Windows and its own sources for other platforms.
simpleThermal.fmu is for FMI 2.0 importers, fmi3/simpleThermal.fmu for FMI 3.0
importers; both give the same results.
.
The package holds the archives in /usr/share/simpleThermal, with the
cross-check files of each: its input profile, the reference results and the
options that produced them.
.
It also holds piController.fmu, a PI controller with a limited heat flow and
anti-windup, alike in /usr/share/piController, and heatedRoom.ssp, an SSP 1.0
system in which it heats simpleThermal to a setpoint profile, with that profile
in /usr/share/heatedRoom.")

# Each package's documentation folder: its copyright, a changelog and (the
# simulator's) the README. The project has published no licence: the copyright
# file says so rather than name one.
string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP package_year "%Y" UTC)
set(copyright_years 2026)
if(package_year GREATER copyright_years)
  string(APPEND copyright_years "-${package_year}")
endif()
foreach(component IN LISTS FMU_PACKAGE_COMPONENTS)
  set(package ${FMU_PACKAGE_NAME_${component}})
  set(doc_dir ${PROJECT_BINARY_DIR}/package-doc/${package})
  file(CONFIGURE OUTPUT ${doc_dir}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${FMU_PACKAGE_MAINTAINER}

Files: *
Copyright: ${copyright_years} the ${PROJECT_NAME} developers
License: none
 The ${PROJECT_NAME} project has not published a licence for these files.
")
  file(CONFIGURE OUTPUT ${doc_dir}/changelog CONTENT
"${package} (${PROJECT_VERSION}) unstable; urgency=medium

  * ${PROJECT_NAME} ${PROJECT_VERSION}.

 -- ${FMU_PACKAGE_MAINTAINER}  ${package_date}
")
  execute_process(COMMAND ${FMU_GZIP} -9nc ${doc_dir}/changelog OUTPUT_FILE ${doc_dir}/changelog.gz)
  set(files ${doc_dir}/copyright ${doc_dir}/changelog.gz)
  if(component STREQUAL "simulator")
    list(APPEND files ${PROJECT_SOURCE_DIR}/README.md)
  endif()
  # EXCLUDE_FROM_ALL: the package's own; cmake --install has the README in the project's folder.
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
