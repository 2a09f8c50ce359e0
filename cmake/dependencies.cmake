# fmu_require(<found> <what> <Debian package> [<option that leaves it out>])
# A dependency missing for a part that is on stops the configuration with the
# package that provides it.
function(fmu_require found what package)
  if(NOT ${found})
    set(hint "")
    if(ARGC GREATER 3)
      set(hint ", or configure with -D${ARGV3}=OFF")
    endif()
    message(FATAL_ERROR "${what} not found: install the Debian package ${package} (tools/install-deps.sh does)${hint}")
  endif()
endfunction()
