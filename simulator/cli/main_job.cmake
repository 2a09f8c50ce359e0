# The main job, run as `cmake -DSIMULATOR=... -DFMU=... -DINPUT=... -DCSV=...
# -DPLOT=... -P main_job.cmake [simulator options...]`: simulates and plots
# when gnuplot is on PATH (where the simulator looks for it); without gnuplot
# it writes the CSV, says why there is no plot and still succeeds.

# The simulator options are the arguments after the script's name.
set(options)
math(EXPR last "${CMAKE_ARGC} - 1")
set(first ${CMAKE_ARGC})
foreach(i RANGE ${last})
  if(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
    break()
  endif()
endforeach()
if(first LESS_EQUAL last)
  foreach(i RANGE ${first} ${last})
    list(APPEND options "${CMAKE_ARGV${i}}")
  endforeach()
endif()

set(gnuplot_found FALSE)
set(search_path "$ENV{PATH}")
if(NOT DEFINED ENV{PATH})
  set(search_path "/bin:/usr/bin")
endif()
string(REPLACE ":" ";" path_folders "${search_path}")
foreach(folder IN LISTS path_folders)
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  if(EXISTS "${folder}/gnuplot" AND NOT IS_DIRECTORY "${folder}/gnuplot")
    set(gnuplot_found TRUE)
    break()
  endif()
endforeach()

get_filename_component(run_dir "${CSV}" DIRECTORY)
file(MAKE_DIRECTORY "${run_dir}")
if(gnuplot_found)
  list(APPEND options --plot "${PLOT}")
else()
  # No picture of an earlier run is left to pass for this one's.
  file(REMOVE "${PLOT}")
endif()
execute_process(COMMAND "${SIMULATOR}" "${FMU}" ${options} --input-file "${INPUT}" --output-file "${CSV}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fmu-simulator failed (${result})")
endif()
if(NOT gnuplot_found)
  message("no plot drawn: gnuplot is not on PATH (Debian package gnuplot-nox)")
endif()
