# libFuzzer targets (clang only), switched on with SAPPER_FUZZ; scripts/test.sh builds them in the
# sanitizer build. With the switch on, everything is compiled with coverage instrumentation, so
# the fuzzers see into the libraries they call.
option(SAPPER_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(SAPPER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SAPPER_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# sapper_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS dir...]): one fuzz program (define
# LLVMFuzzerTestOneInput) and a CTest "fuzz.<name>" (label "fuzz") that runs it for a few seconds
# from its seed directories. New inputs go to a directory in the build tree, never the sources.
# Run it longer by hand: ./<name> -max_total_time=600 <dir>.
function(sapper_add_fuzzer name)
  if(NOT SAPPER_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE ${SAPPER_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz-${name})
  file(MAKE_DIRECTORY ${out})
  add_test(NAME fuzz.${name} COMMAND ${name} -max_total_time=8 -timeout=10 -rss_limit_mb=2048 ${out} ${F_SEEDS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
