# cmake -DARCHIVE=<fmu> -DMODEL=<identifier> -DWORK=<folder> -DLIST=<SourceFiles or buildDescription>
#       -DCXX=<compiler> [-DBUILD_TYPE=<configuration>] [-DWINDOWS=ON] -DEXPORTS=<name,...>
#       -DGENERATOR=<generator> [-DMAKE_PROGRAM=<make>] -DNM=<nm> -DREADELF=<readelf>
#       [-DPYTHON=<python3> -DCHECK_DLL=<check_dll.py> -DOBJDUMP=<MinGW objdump>] -P generic_build.cmake
#
# What an independent importer does with a source FMU: unpack it into an empty
# folder, drop binaries/, read the files to compile (the model description's
# <SourceFiles>, or sources/buildDescription.xml) and build them with its own
# CMake project (generic_build/), at the compiler's default standard and
# without options, into binaries/<platform>/. The library must export exactly
# EXPORTS, and on Linux bind its own references to its own definitions
# without any linker option: no dynamic relocation may name an exported
# symbol. It stays in WORK for the tests that run against it.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE failed OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(failed)
    string(JOIN " " command ${ARGN})
    fail("${command} failed (${failed}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# xml_names(<var> <element> <text>): the name attributes of every <element> in
# the text, their entities decoded.
function(xml_names var element text)
  string(REGEX MATCHALL "<${element}[ \t\r\n]+name=\"[^\"]*\"" tags "${text}")
  set(names "")
  foreach(tag IN LISTS tags)
    string(REGEX REPLACE ".*name=\"([^\"]*)\"" "\\1" name "${tag}")
    foreach(entity IN ITEMS "&lt;;<" "&gt;;>" "&quot;;\"" "&amp;;&")
      list(GET entity 0 from)
      list(GET entity 1 to)
      string(REPLACE "${from}" "${to}" name "${name}")
    endforeach()
    list(APPEND names "${name}")
  endforeach()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

# source_files(<var> <interface> <model description>): the <SourceFiles> of
# that interface.
function(source_files var interface description)
  set(${var} "" PARENT_SCOPE)
  string(FIND "${description}" "<${interface}" start)
  if(start EQUAL -1)
    return()
  endif()
  string(SUBSTRING "${description}" ${start} -1 rest)
  string(FIND "${rest}" "</${interface}>" end)
  if(end EQUAL -1)
    return()
  endif()
  string(SUBSTRING "${rest}" 0 ${end} element)
  string(FIND "${element}" "<SourceFiles>" at)
  if(at EQUAL -1)
    return()
  endif()
  xml_names(names File "${element}")
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/fmu")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${WORK}/fmu"
                RESULT_VARIABLE failed)
if(failed)
  fail("cannot unpack ${ARCHIVE}")
endif()
file(REMOVE_RECURSE "${WORK}/fmu/binaries")

# The files to compile, as the importer finds them.
if(LIST STREQUAL "SourceFiles")
  # FMI 2.0: the first interface that lists files; both must list the same.
  file(READ "${WORK}/fmu/modelDescription.xml" description)
  source_files(exchange ModelExchange "${description}")
  source_files(cosimulation CoSimulation "${description}")
  if(NOT exchange OR NOT exchange STREQUAL cosimulation)
    fail("<SourceFiles> of ModelExchange [${exchange}] and of CoSimulation [${cosimulation}] differ or are empty")
  endif()
  set(files ${exchange})
elseif(LIST STREQUAL "buildDescription")
  file(READ "${WORK}/fmu/sources/buildDescription.xml" description)
  if(NOT description MATCHES "<SourceFileSet language=\"C\\+\\+14\">")
    fail("buildDescription.xml has no <SourceFileSet language=\"C++14\">")
  endif()
  xml_names(files SourceFile "${description}")
else()
  fail("LIST is SourceFiles or buildDescription, not ${LIST}")
endif()
if(NOT files)
  fail("${LIST} lists no file")
endif()
list(JOIN files "," file_list)

set(options -G "${GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND options "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(WINDOWS)
  # A Windows importer's compiler, without any option of our cross build's own toolchain.
  file(WRITE "${WORK}/windows.cmake" "set(CMAKE_SYSTEM_NAME Windows)\nset(CMAKE_SYSTEM_PROCESSOR x86_64)\n"
                                     "set(CMAKE_CXX_COMPILER [==[${CXX}]==])\n")
  list(APPEND options "-DCMAKE_TOOLCHAIN_FILE=${WORK}/windows.cmake")
  set(platform win64)
  set(suffix .dll)
else()
  list(APPEND options "-DCMAKE_CXX_COMPILER=${CXX}")
  set(platform linux64)
  set(suffix .so)
endif()
get_filename_component(project "${CMAKE_CURRENT_LIST_DIR}/generic_build" ABSOLUTE)
run("${CMAKE_COMMAND}" -S "${project}" -B build ${options} "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    "-DCMAKE_INSTALL_PREFIX=${WORK}/fmu" "-DMODEL_IDENTIFIER=${MODEL}" "-DFMU_SOURCES=${WORK}/fmu/sources"
    "-DSOURCE_FILES=${file_list}" "-DFMU_PLATFORM=${platform}")
run("${CMAKE_COMMAND}" --build build --parallel 2)
run("${CMAKE_COMMAND}" --install build)
set(library "${WORK}/fmu/binaries/${platform}/${MODEL}${suffix}")
if(NOT EXISTS "${library}")
  fail("the generic build installed no ${library}")
endif()

string(REPLACE "," ";" expected "${EXPORTS}")
list(SORT expected)
if(WINDOWS)
  # Only Windows' own DLLs imported, exactly the names exported.
  run("${PYTHON}" "${CHECK_DLL}" "${OBJDUMP}" "${library}" ${expected})
  message(STATUS "${output}")
  return()
endif()

run("${NM}" -D --defined-only -P "${library}")
string(REGEX REPLACE "([^ @\n]+)[^\n]*\n" "\\1;" exported "${output}")
list(FILTER exported EXCLUDE REGEX "^$")
list(SORT exported)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  fail("${library} exports [${extra}] beyond the shipped names and lacks [${missing}]")
endif()
# A dynamic relocation against an exported name would let another library
# loaded first capture the library's own call or variable.
run("${READELF}" -r -W "${library}")
string(REPLACE "\n" ";" relocations "${output}")
foreach(line IN LISTS relocations)
  if(line MATCHES "R_X86_64_[A-Z0-9_]+[ \t]+[0-9a-f]+[ \t]+([^ @\t]+)")
    if(CMAKE_MATCH_1 IN_LIST expected)
      fail("${library} binds its own ${CMAKE_MATCH_1} at load time, to whichever library defines it first:\n${line}")
    endif()
  endif()
endforeach()
list(LENGTH exported count)
message(STATUS "${library}: ${count} exports, the shipped names; no relocation binds them at load time")
