# The fuzz tree (-DDORVO_FUZZ=ON, configured with CC=clang-19 CXX=clang++-19
# in a tree of its own): every library is built with libFuzzer's coverage
# instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer, and
# only the fuzz targets link libFuzzer's driver. The program, the other
# tests and the benchmarks are left out.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "DORVO_FUZZ needs clang 19 or later (CC=clang-19 CXX=clang++-19); "
                      "this is ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
set(DORVO_BUILD_TESTS OFF)
set(DORVO_BUILD_BENCH OFF)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
enable_testing()
