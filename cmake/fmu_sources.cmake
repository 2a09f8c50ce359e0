# cmake -DMANIFEST=<file> -P fmu_sources.cmake
#
# Stages an FMU's own sources in <stage>/sources: every file its library is
# compiled from (the frame's, the model's, the generated GUID definition),
# every header those include with quotes, found as the compiler finds it, a
# CMakeLists.txt of their own, made from fmu_sources_CMakeLists.txt.in, and
# buildDescription.xml; and the staged model description, with the same files
# in <SourceFiles> under each interface. add_fmu
# runs it after the library is linked, with a manifest that the build generated
# from the targets' properties: a file added to the frame or to a model goes
# into sources/ without an edit here.
#
# Files keep their place relative to the source tree, generated ones relative
# to the build tree (core/guard.cpp, model/simpleThermal_guid.cpp). The exports
# are read from the linked library, so the rebuilt one exports the same names,
# and the variables among them are marked DATA for Windows.
cmake_minimum_required(VERSION 3.25)
include(${MANIFEST})

set(out ${FMU_STAGE}/sources)
file(REMOVE_RECURSE ${out})

# archive_path(<var> <absolute path>): the path inside sources/, or "" when
# the file lies outside both trees. The build tree often lies inside the
# source tree, so it is tried first.
function(archive_path var path)
  set(${var} "" PARENT_SCOPE)
  foreach(root IN ITEMS "${FMU_BINARY_DIR}" "${FMU_SOURCE_DIR}")
    file(RELATIVE_PATH relative "${root}" "${path}")
    if(relative STREQUAL "")
      set(relative .)
    endif()
    if(NOT relative MATCHES "^\\.\\.(/|$)" AND NOT IS_ABSOLUTE "${relative}")
      set(${var} "${relative}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# absolute_sources(<var> <folder> <sources>...): the C++ sources and headers
# among a target's sources, as absolute paths (relative ones are relative to
# the target's folder); object files, linker inputs and the like are left out.
function(absolute_sources var folder)
  set(result "")
  foreach(source IN LISTS ARGN)
    if(source MATCHES "\\.(c|cc|cpp|cxx|h|hh|hpp|hxx)$")
      get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${folder}")
      list(APPEND result "${source}")
    endif()
  endforeach()
  set(${var} "${result}" PARENT_SCOPE)
endfunction()

# with_headers(<var> <include dirs> <files>...): the files and every header
# they include with quotes, transitively: looked up beside the including file,
# then in the include directories, in order.
function(with_headers var include_dirs)
  set(queue ${ARGN})
  set(found_all "")
  set(pattern "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST found_all)
      continue()
    endif()
    list(APPEND found_all "${file}")
    get_filename_component(folder "${file}" DIRECTORY)
    file(STRINGS "${file}" lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "${pattern}.*" "\\1" name "${line}")
      set(header "")
      foreach(candidate IN ITEMS "${folder}" ${include_dirs})
        if(EXISTS "${candidate}/${name}" AND NOT IS_DIRECTORY "${candidate}/${name}")
          get_filename_component(header "${candidate}/${name}" ABSOLUTE)
          break()
        endif()
      endforeach()
      if(header STREQUAL "")
        message(FATAL_ERROR "${file} includes \"${name}\", which is neither beside it nor in ${include_dirs}")
      endif()
      list(APPEND queue "${header}")
    endforeach()
  endwhile()
  set(${var} "${found_all}" PARENT_SCOPE)
endfunction()

# cmake_list(<var> <items>...): the items one per line, indented, for the
# generated CMakeLists.txt; DATA stays on its name's line, an item that is not
# a plain word is bracketed.
function(cmake_list var)
  set(text "")
  foreach(item IN LISTS ARGN)
    if(item STREQUAL "DATA")
      string(APPEND text " DATA")
      continue()
    endif()
    if(NOT item MATCHES "^[A-Za-z0-9_./+=:-]+$")
      set(item "[==[${item}]==]")
    endif()
    string(APPEND text "\n  ${item}")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# xml_text(<var> <text>): the text escaped for an XML attribute.
function(xml_text var text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

set(packed "")
set(compiled "")
foreach(part FRAME MODEL)
  # Importers compile the listed files with the root of sources/ as their only
  # include folder and no definitions: a model needs neither beyond what its
  # files say (a definition goes into a source or header of its own).
  if(FMU_${part}_DEFINITIONS)
    message(FATAL_ERROR "${FMU_MODEL}: the definitions ${FMU_${part}_DEFINITIONS} cannot reach an importer's build of "
                        "sources/; define them in a file of the sources instead")
  endif()
  foreach(folder IN LISTS FMU_${part}_INCLUDES)
    archive_path(relative "${folder}")
    if(NOT relative STREQUAL "" AND NOT relative STREQUAL ".")
      message(FATAL_ERROR "${FMU_MODEL}: the include folder ${folder} cannot reach an importer's build of sources/, "
                          "whose only include folder is their root; include the file by its path from the root "
                          "instead")
    endif()
  endforeach()

  absolute_sources(sources "${FMU_${part}_SOURCE_DIR}" ${FMU_${part}_SOURCES})
  with_headers(files "${FMU_${part}_INCLUDES}" ${sources})
  list(APPEND packed ${files})

  set(relative_sources "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(h|hh|hpp|hxx)$")
      archive_path(relative "${source}")
      list(APPEND relative_sources "${relative}")
    endif()
  endforeach()
  list(APPEND compiled ${relative_sources})
  cmake_list(FMU_${part}_SOURCES_LIST ${relative_sources})
endforeach()

list(REMOVE_DUPLICATES packed)
set(destinations "")
foreach(file IN LISTS packed)
  archive_path(relative "${file}")
  if(relative STREQUAL "")
    message(FATAL_ERROR "${file} lies outside the source and the build tree, so sources/ cannot carry it")
  endif()
  if(relative IN_LIST destinations OR relative STREQUAL "CMakeLists.txt")
    message(FATAL_ERROR "two files would be sources/${relative}")
  endif()
  list(APPEND destinations "${relative}")
  configure_file("${file}" "${out}/${relative}" COPYONLY)
endforeach()

# The shipped library's exports: nm's POSIX format gives a name and a type per
# line; a versioned name loses its version.
execute_process(COMMAND "${FMU_NM}" -D --defined-only -P "${FMU_LIBRARY}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${FMU_NM} cannot list the exports of ${FMU_LIBRARY}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(exports "")
foreach(line IN LISTS symbols)
  if(line MATCHES "^([^ @]+)(@[^ ]*)? ([A-Za-z]) ")
    set(name ${CMAKE_MATCH_1})
    set(type ${CMAKE_MATCH_3})
    if(type MATCHES "^[TWi]$")
      list(APPEND exports ${name})
    elseif(type MATCHES "^[DBRGSVu]$")
      list(APPEND exports ${name} DATA)
    else()
      message(FATAL_ERROR "${FMU_LIBRARY} exports ${name} of the unknown kind ${type}")
    endif()
  endif()
endforeach()
if(NOT exports)
  message(FATAL_ERROR "${FMU_LIBRARY} exports nothing")
endif()
cmake_list(FMU_EXPORTS_LIST ${exports})

configure_file("${FMU_TEMPLATE}" "${out}/CMakeLists.txt" @ONLY)

# The same compiled files for importers: sources/buildDescription.xml (FMI 3.0,
# and FMI 2.0 importers that read it) and <SourceFiles> in both interfaces of
# the model description (FMI 2.0), all of them C++14.
xml_text(identifier "${FMU_MODEL}")
set(build_files "")
set(source_files "")
foreach(file IN LISTS compiled)
  xml_text(file "${file}")
  string(APPEND build_files "      <SourceFile name=\"${file}\"/>\n")
  string(APPEND source_files "      <File name=\"${file}\"/>\n")
endforeach()
file(WRITE "${out}/buildDescription.xml" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!-- Generated by the build of ${identifier}.fmu: the files its library is compiled from, with the root of
     sources/ as the only include folder and no definitions. -->
<fmiBuildDescription fmiVersion=\"3.0\">
  <BuildConfiguration modelIdentifier=\"${identifier}\">
    <SourceFileSet language=\"C++14\">
${build_files}    </SourceFileSet>
  </BuildConfiguration>
</fmiBuildDescription>
")

file(READ "${FMU_DESCRIPTION}" description)
if(description MATCHES "<SourceFiles")
  message(FATAL_ERROR "${FMU_DESCRIPTION} lists <SourceFiles> of its own; the build writes them")
endif()
set(interfaces 0)
foreach(interface ModelExchange CoSimulation)
  string(REGEX MATCH "<${interface}[ \t\r\n][^>]*>" tag "${description}")
  if(tag STREQUAL "")
    continue()
  endif()
  math(EXPR interfaces "${interfaces} + 1")
  set(list "\n    <SourceFiles>\n${source_files}    </SourceFiles>\n")
  if(tag MATCHES "/>$")
    string(REGEX REPLACE "[ \t\r\n]*/>$" ">" opening "${tag}")
    string(REPLACE "${tag}" "${opening}${list}  </${interface}>" description "${description}")
  else()
    string(REPLACE "${tag}" "${tag}${list}" description "${description}")
  endif()
endforeach()
if(interfaces EQUAL 0)
  message(FATAL_ERROR "${FMU_DESCRIPTION} has neither <ModelExchange> nor <CoSimulation>")
endif()
file(WRITE "${FMU_STAGE}/modelDescription.xml" "${description}")
