# cmake -DLINUX_DRIVER=... -DLINUX_LIBRARY=... -DWINDOWS_DRIVER=... -DWINDOWS_LIBRARY=...
#       [-DLINUX_LIBRARY3=... -DWINDOWS_LIBRARY3_FILE=<file naming the DLL>]
#       -DWINE_RUN=<wine-run.sh;prefix> -P same_bytes.cmake
# Runs the same-bytes driver on both libraries (and with the FMI 3.0 ones,
# where given, the sequence of both faces too) and fails on the first line
# that differs. Wine sees the Linux file system as drive Z:.
set(linux_args ${LINUX_LIBRARY})
set(windows_args Z:${WINDOWS_LIBRARY})
if(DEFINED LINUX_LIBRARY3 AND DEFINED WINDOWS_LIBRARY3_FILE)
  file(READ ${WINDOWS_LIBRARY3_FILE} windows_library3)
  if(windows_library3 STREQUAL "")
    message(FATAL_ERROR "the Windows sub-build makes no FMI 3.0 library, the Linux build does")
  endif()
  list(APPEND linux_args ${LINUX_LIBRARY3})
  list(APPEND windows_args Z:${windows_library3})
endif()
execute_process(COMMAND ${LINUX_DRIVER} ${linux_args} OUTPUT_VARIABLE linux RESULT_VARIABLE linux_result)
execute_process(COMMAND ${WINE_RUN} ${WINDOWS_DRIVER} ${windows_args} OUTPUT_VARIABLE windows
                RESULT_VARIABLE windows_result)
if(NOT linux_result EQUAL 0 OR NOT windows_result EQUAL 0)
  message(FATAL_ERROR "the driver failed: Linux ${linux_result}, Windows ${windows_result}")
endif()
# The Windows C runtime writes a text stream's line ends as CR LF.
string(REPLACE "\r\n" "\n" windows "${windows}")
string(REPLACE "\n" ";" linux_lines "${linux}")
string(REPLACE "\n" ";" windows_lines "${windows}")
list(LENGTH linux_lines count)
if(count LESS 100)
  message(FATAL_ERROR "the Linux driver printed only ${count} lines:\n${linux}")
endif()
if(NOT linux STREQUAL windows)
  foreach(line IN ZIP_LISTS linux_lines windows_lines)
    if(NOT line_0 STREQUAL line_1)
      message(FATAL_ERROR "the libraries differ:\n  linux64: ${line_0}\n  win64:   ${line_1}")
    endif()
  endforeach()
endif()
message(STATUS "${count} lines, the same on linux64 and win64")
