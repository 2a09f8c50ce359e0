# fmu-simulator check on one of the standard's reference FMUs: the exit code
# it must give and a text its output must hold; with NOT_RUN, nothing may have
# run. Skipped where the folder of the reference FMUs is not given.
#   -DSIMULATOR=... -DREFERENCE_FMUS=<folder> -DFMU=fmi3/BouncingBall -DEXIT_CODE=0 -DEXPECT=<text> [-DNOT_RUN=1]
if(REFERENCE_FMUS STREQUAL "" OR NOT EXISTS "${REFERENCE_FMUS}/${FMU}.fmu")
  message(STATUS "skipped: ${FMU}.fmu is not there (the reference FMUs come from FMU_SHARED_DIR)")
  return()
endif()
execute_process(COMMAND ${SIMULATOR} check --quiet "${REFERENCE_FMUS}/${FMU}.fmu" RESULT_VARIABLE code
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT code STREQUAL "${EXIT_CODE}")
  message(FATAL_ERROR "check ${FMU}.fmu exited with ${code}, not ${EXIT_CODE}:\n${out}${err}")
endif()
string(FIND "${out}${err}" "${EXPECT}" at)
if(at LESS 0)
  message(FATAL_ERROR "check ${FMU}.fmu did not say '${EXPECT}':\n${out}${err}")
endif()
if(NOT_RUN AND out MATCHES "co-simulation from")
  message(FATAL_ERROR "check ${FMU}.fmu ran before it refused:\n${out}${err}")
endif()
