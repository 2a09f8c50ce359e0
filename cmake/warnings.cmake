# Warnings are errors everywhere; sanitizers, when asked for, apply to every target.
add_compile_options(-Wall -Wextra -Werror)
if(FMU_SANITIZE)
  add_compile_options(-fsanitize=${FMU_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${FMU_SANITIZE})
endif()
