# The library as an FMU ships it: stripped of its debug information and
# symbol table, which go into a debug file in the build tree where gdb looks.
# The code, the exports and the imports are the linked library's.
#
# cmake -DOBJCOPY=<objcopy> -DLIBRARY=<linked> -DSTRIPPED=<packed copy> -DDEBUG_FILE=<debug file>
#       [-DBUILD_ID_DIR=<debug-file-directory>] -P fmu_strip.cmake
#
# ELF: the debug file is linked as <BUILD_ID_DIR>/.build-id/xx/yyyy.debug from
# the library's build ID, which is all gdb needs with debug-file-directory
# naming BUILD_ID_DIR. PE (no BUILD_ID_DIR): the DLL gets a .gnu_debuglink
# naming the debug file, which gdb finds beside the DLL.
foreach(name OBJCOPY LIBRARY STRIPPED DEBUG_FILE)
  if(NOT ${name})
    message(FATAL_ERROR "fmu_strip.cmake: ${name} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: ${errors}")
  endif()
endfunction()

# objcopy writes the time of day into a PE header unless told a time: the
# linked DLL holds none (--no-insert-timestamp), and neither does its copy.
set(ENV{SOURCE_DATE_EPOCH} 0)

get_filename_component(debug_folder "${DEBUG_FILE}" DIRECTORY)
get_filename_component(stripped_folder "${STRIPPED}" DIRECTORY)
file(MAKE_DIRECTORY "${debug_folder}" "${stripped_folder}")
run("${OBJCOPY}" --only-keep-debug "${LIBRARY}" "${DEBUG_FILE}")
if(BUILD_ID_DIR)
  run("${OBJCOPY}" --strip-all "${LIBRARY}" "${STRIPPED}.tmp")
else()
  # The link holds the file's name and checksum; the folder is the finder's.
  run("${OBJCOPY}" --strip-all "--add-gnu-debuglink=${DEBUG_FILE}" "${LIBRARY}" "${STRIPPED}.tmp")
endif()
file(RENAME "${STRIPPED}.tmp" "${STRIPPED}")

if(BUILD_ID_DIR)
  # The note is 4 bytes of name size, 4 of descriptor size, 4 of type, the
  # name "GNU\0", then the ID itself.
  set(note "${STRIPPED}.build-id")
  run("${OBJCOPY}" --dump-section ".note.gnu.build-id=${note}" "${STRIPPED}" "${STRIPPED}.scratch")
  file(REMOVE "${STRIPPED}.scratch")
  file(READ "${note}" hex HEX)
  file(REMOVE "${note}")
  string(LENGTH "${hex}" length)
  if(length LESS 34)
    message(FATAL_ERROR "${LIBRARY} has no build ID for its debug file")
  endif()
  # The descriptor size, little-endian.
  set(size "")
  foreach(at 14 12 10 8)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    string(APPEND size "${byte}")
  endforeach()
  math(EXPR size "0x${size} * 2")
  string(SUBSTRING "${hex}" 32 ${size} id)
  string(SUBSTRING "${id}" 0 2 head)
  string(SUBSTRING "${id}" 2 -1 tail)
  # A rebuilt library has another ID: its old link goes first.
  file(GLOB links "${BUILD_ID_DIR}/.build-id/*/*.debug")
  foreach(link IN LISTS links)
    if(IS_SYMLINK "${link}")
      file(READ_SYMLINK "${link}" target)
      get_filename_component(folder "${link}" DIRECTORY)
      get_filename_component(target "${target}" ABSOLUTE BASE_DIR "${folder}")
      if(target STREQUAL DEBUG_FILE)
        file(REMOVE "${link}")
      endif()
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${BUILD_ID_DIR}/.build-id/${head}")
  file(RELATIVE_PATH relative "${BUILD_ID_DIR}/.build-id/${head}" "${DEBUG_FILE}")
  file(REMOVE "${BUILD_ID_DIR}/.build-id/${head}/${tail}.debug")
  file(CREATE_LINK "${relative}" "${BUILD_ID_DIR}/.build-id/${head}/${tail}.debug" SYMBOLIC)
endif()
