# Warnings everywhere; our presets and CI make them errors
# (CMAKE_COMPILE_WARNING_AS_ERROR), a plain build does not. Sanitizers, when
# asked for, apply to every target.
add_compile_options(-Wall -Wextra)
if(FMU_SANITIZE)
  add_compile_options(-fsanitize=${FMU_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${FMU_SANITIZE})
endif()
