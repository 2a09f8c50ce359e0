# The workshop folder: what the standards' releases publish and this project
# does not ship (the FMI 2.0 and 3.0 schemas and headers, the reference FMUs,
# the SSP schemas). By default ../shared beside the checkout when it exists,
# else empty; every path into it is derived from this one variable, so that
# -DFMU_SHARED_DIR= hides all of it. Each test that reads it carries the label
# `shared` and skips with its reason without it.
set(fmu_default_shared_dir "")
get_filename_component(fmu_beside "${PROJECT_SOURCE_DIR}/../shared" ABSOLUTE)
if(IS_DIRECTORY "${fmu_beside}")
  set(fmu_default_shared_dir "${fmu_beside}")
endif()
set(FMU_SHARED_DIR "${fmu_default_shared_dir}" CACHE PATH
    "Folder of the standards' files the tests check against (fmi2-schema/, fmi3/, reference-fmus/, ssp/); empty for none")
if(NOT FMU_SHARED_DIR STREQUAL "")
  set(FMI2_SCHEMA_DIR "${FMU_SHARED_DIR}/fmi2-schema")
  set(FMI3_SCHEMA_DIR "${FMU_SHARED_DIR}/fmi3")
  set(FMU_REFERENCE_FMUS_DIR "${FMU_SHARED_DIR}/reference-fmus")
  set(FMU_SSP_SCHEMA_DIR "${FMU_SHARED_DIR}/ssp")
  message(STATUS "Standards' files (FMU_SHARED_DIR): ${FMU_SHARED_DIR}")
else()
  set(FMI2_SCHEMA_DIR "")
  set(FMI3_SCHEMA_DIR "")
  set(FMU_REFERENCE_FMUS_DIR "")
  set(FMU_SSP_SCHEMA_DIR "")
  message(STATUS "Standards' files: none (FMU_SHARED_DIR is empty); the tests that read them (label shared) skip")
endif()

# fmu_shared_test(<test>... [NEEDS <target>...]): labels tests that read
# FMU_SHARED_DIR `shared`, and makes the target shared-tests build what they
# need, so that a build without the folder can run that label alone (CI does:
# there each must skip with its reason or pass, never fail).
if(NOT TARGET shared-tests)
  add_custom_target(shared-tests)
endif()
function(fmu_shared_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "NEEDS")
  set_property(TEST ${ARG_UNPARSED_ARGUMENTS} APPEND PROPERTY LABELS shared)
  if(ARG_NEEDS)
    add_dependencies(shared-tests ${ARG_NEEDS})
  endif()
endfunction()
