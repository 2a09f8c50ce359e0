# cmake -DARCHIVE=<fmu> -DENTRY=<its binary for this platform> -DLIBRARY=<the build's library> -DWORK=<folder>
#       -DGENERATOR=<generator> -DMAKE_PROGRAM=<make> -DCXX=<compiler> -DCXX_FLAGS=<flags>
#       -DBUILD_TYPE=<configuration> -DNM=<nm> -DOBJCOPY=<objcopy>
#       -DSOURCE_DIR=<source tree> -DBINARY_DIR=<build tree> -P build_sources.cmake
#
# What a user on another platform does: unpack the FMU into an empty folder and
# build it from its sources/ alone, as the FMU's documentation says. The
# unpacked binaries/ are removed first, so the library that appears is the
# rebuilt one; it must land at ENTRY, the archive's binary of this platform,
# alone, and export exactly the names of the build's own. Built by the same
# compiler with the same flags and configuration, its code and constants must be
# the build's own byte for byte: sources/CMakeLists.txt then compiles with the
# options the FMU's build gives its library, and results cannot differ. It stays in WORK for the tests that run
# against it.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# run(<command>...): runs it in WORK; fails with its output when it fails.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE failed OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(failed)
    string(JOIN " " command ${ARGN})
    fail("${command} failed (${failed}):\n${out}")
  endif()
endfunction()

# exported_names(<var> <library>)
function(exported_names var library)
  execute_process(COMMAND "${NM}" -D --defined-only -P "${library}" OUTPUT_VARIABLE out RESULT_VARIABLE failed)
  if(failed)
    fail("${NM} cannot read ${library}")
  endif()
  string(REGEX REPLACE "([^ @\n]+)[^\n]*\n" "\\1;" names "${out}")
  list(FILTER names EXCLUDE REGEX "^$")
  list(SORT names)
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
run("${CMAKE_COMMAND}" -E tar xf "${ARCHIVE}")
file(REMOVE_RECURSE "${WORK}/binaries")

# Nothing in sources/ may name a place of this machine.
file(GLOB_RECURSE files "${WORK}/sources/*")
foreach(file IN LISTS files)
  file(READ "${file}" content)
  foreach(tree IN ITEMS "${SOURCE_DIR}" "${BINARY_DIR}")
    string(FIND "${content}" "${tree}" at)
    if(at GREATER -1)
      fail("${file} names ${tree}")
    endif()
  endforeach()
endforeach()

set(generator -G "${GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND generator "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
run("${CMAKE_COMMAND}" -S sources -B build ${generator} "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
run("${CMAKE_COMMAND}" --build build --config "${BUILD_TYPE}" --parallel 2)

if(NOT ENTRY MATCHES "^binaries/[^/;]+/[^/;]+$")
  fail("no single binary of this platform among the archive's entries: [${ENTRY}]")
endif()
set(entry "${ENTRY}")
file(GLOB_RECURSE built RELATIVE "${WORK}" "${WORK}/binaries/*")
if(NOT built STREQUAL entry)
  fail("the build of sources/ made binaries/ hold [${built}], expected ${entry} alone")
endif()

exported_names(ours "${WORK}/${entry}")
exported_names(shipped "${LIBRARY}")
if(NOT ours STREQUAL shipped)
  fail("${entry} built from sources/ exports\n  ${ours}\nthe build's own\n  ${shipped}")
endif()
foreach(section .text .rodata .data)
  foreach(library IN ITEMS "${WORK}/${entry}" "${LIBRARY}")
    execute_process(COMMAND "${OBJCOPY}" -O binary --only-section=${section} "${library}" "${WORK}/section"
                    RESULT_VARIABLE failed)
    if(failed)
      fail("${OBJCOPY} cannot read ${section} of ${library}")
    endif()
    file(SHA256 "${WORK}/section" hash_${library})
  endforeach()
  if(NOT hash_${WORK}/${entry} STREQUAL hash_${LIBRARY})
    fail("${section} of ${entry} built from sources/ differs from the build's own: the two builds compile differently")
  endif()
endforeach()
file(REMOVE "${WORK}/section")

list(LENGTH ours count)
message(STATUS "${entry} built from sources/ has the build's own code and exports the same ${count} names")
