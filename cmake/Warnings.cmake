# Compiler settings shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(QM_WERROR)
  add_compile_options(-Werror)
endif()

if(QM_SANITIZE)
  set(_qm_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_qm_sanitizers})
  add_link_options(${_qm_sanitizers})
endif()

if(QM_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
