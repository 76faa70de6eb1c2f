# Project-wide compile flags: warnings for everything we own, sanitizers on request.
set(SAPPER_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(SAPPER_WERROR)
  list(APPEND SAPPER_WARNINGS -Werror)
endif()

if(SAPPER_SANITIZE AND SAPPER_TSAN)
  message(FATAL_ERROR "SAPPER_SANITIZE and SAPPER_TSAN cannot be combined")
endif()
if(SAPPER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SAPPER_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# sapper_target_setup(<target>): the common settings of every library and program of ours.
function(sapper_target_setup tgt)
  target_compile_options(${tgt} PRIVATE ${SAPPER_WARNINGS})
  target_include_directories(${tgt} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
