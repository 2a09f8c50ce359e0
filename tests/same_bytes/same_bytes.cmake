# cmake -DLINUX_DRIVER=... -DLINUX_LIBRARY=... -DWINDOWS_DRIVER=... -DWINDOWS_LIBRARY=...
#       -DWINE_RUN=<wine-run.sh;prefix> -P same_bytes.cmake
# Runs the same-bytes driver on both libraries and fails on the first line
# that differs. Wine sees the Linux file system as drive Z:.
execute_process(COMMAND ${LINUX_DRIVER} ${LINUX_LIBRARY} OUTPUT_VARIABLE linux RESULT_VARIABLE linux_result)
execute_process(COMMAND ${WINE_RUN} ${WINDOWS_DRIVER} Z:${WINDOWS_LIBRARY} OUTPUT_VARIABLE windows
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
