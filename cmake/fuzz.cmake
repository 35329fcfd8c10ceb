# The fuzzing build (clang only): the whole host is built with
# AddressSanitizer and UndefinedBehaviorSanitizer and instrumented for
# libFuzzer's coverage, so one build directory serves both the fuzz targets
# and the unit tests run under the sanitizers.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELNOR_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
set(VELNOR_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${VELNOR_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
add_link_options(${VELNOR_SANITIZER_FLAGS})
# Assertions stay on; line tables are enough for the sanitizers' stack traces
# and keep this second build of the host quick to compile.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only" CACHE STRING "" FORCE)
