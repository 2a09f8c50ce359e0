# Across the frame/model boundary the hooks are tiny: link-time optimization
# lets every call inline them. It is on where the toolchain supports it, except
# in Debug builds and under sanitizers, and the same for the frame, the FMU
# libraries and everything else that links the frame's objects.
set(FMU_LTO OFF)
if(NOT FMU_SANITIZE)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT lto_supported OUTPUT lto_output LANGUAGES CXX)
  if(lto_supported)
    set(FMU_LTO ON)
  else()
    message(STATUS "Link-time optimization is not available with this toolchain: ${lto_output}")
  endif()
endif()

function(fmu_link_time_optimization target)
  if(FMU_LTO)
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON INTERPROCEDURAL_OPTIMIZATION_DEBUG OFF)
  endif()
endfunction()

# Compile options of code that goes into an FMU library: nothing may throw,
# nothing may need the C++ runtime, floating-point sums stay in the order they
# are written, and short copy loops stay loops instead of calls into libc.
function(fmu_library_options target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -ffp-contract=off -fno-semantic-interposition
                                           -Wmissing-declarations
                                           $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  fmu_link_time_optimization(${target})
endfunction()

# fmu_link_frame(<target>): links the frame's objects into <target>, with the
# frame's link-time optimization: its objects are then compiler IR that only an
# optimizing link can read.
function(fmu_link_frame target)
  target_link_libraries(${target} PRIVATE fmuframe)
  fmu_link_time_optimization(${target})
endfunction()

# add_fmu_library(<target> SOURCES <model sources> [EXPORTS <version script>] [OUTPUT_DIR <dir>])
# Links one model with the frame into <target>.so, without the "lib" prefix.
function(add_fmu_library target)
  cmake_parse_arguments(ARG "" "EXPORTS;OUTPUT_DIR" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  fmu_link_frame(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fmi)
  fmu_library_options(${target})
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(ARG_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
  # Internal references bind to our own definitions (-Bsymbolic), so a host
  # that already loaded a library with the same names cannot capture them.
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic -Wl,--as-needed -static-libgcc)
  if(ARG_EXPORTS)
    target_link_options(${target} PRIVATE -Wl,--version-script=${ARG_EXPORTS})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_EXPORTS})
  endif()
endfunction()
