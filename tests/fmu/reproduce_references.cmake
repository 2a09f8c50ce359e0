# Runs the default experiment of ARCHIVE without input into FRESH and fails
# where the results differ from the kept reference results KEPT: by value
# first, with the simulator's comparison at zero tolerance, which names the
# first difference; then byte for byte, which also catches a row, a column or
# the header that the kept file lacks. TARGET is what writes KEPT anew.
#
# cmake -DSIMULATOR=<fmu-simulator> -DARCHIVE=<fmu> -DKEPT=<csv> -DFRESH=<csv> -DTARGET=<name> -P reproduce_references.cmake
set(again "if the change is meant, write them anew: cmake --build <build> --target ${TARGET}")
execute_process(COMMAND ${SIMULATOR} ${ARCHIVE} --quiet --csv-header plain --output-file ${FRESH} --compare ${KEPT}
                        --tolerance 0,0
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${ARCHIVE} does not reproduce the values of ${KEPT}; ${again}")
endif()
file(READ ${FRESH} fresh)
file(READ ${KEPT} kept)
if(NOT fresh STREQUAL kept)
  message(FATAL_ERROR "${ARCHIVE} reproduces the values of ${KEPT}, but not the file (${FRESH}); ${again}")
endif()
