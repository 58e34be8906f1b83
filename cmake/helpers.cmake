# dorvo_test(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT SECONDS])
# A GoogleTest executable registered with CTest, one test per case.
# LABELS (default "unit"): "window" marks suites that need a display, "vault"
# those that need a Secret Service on the session bus (both run under
# tools/session.sh), "threads" those of the parts that run threads (also
# built and run under ThreadSanitizer). TIMEOUT: seconds a case may take,
# by default that of its labels (dorvo_default_timeout).
function(dorvo_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT DORVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    DORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DORVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    DORVO_TESTDATA_DIR="${DORVO_TESTDATA_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  dorvo_discover_tests(${name} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT})
endfunction()

# Seconds a test may take by its labels (the largest of them): a test that
# reaches it fails with its name instead of stalling the run.
function(dorvo_default_timeout out)
  set(seconds 30)  # unit and js
  foreach(label ${ARGN})
    if(label STREQUAL "vault" AND seconds LESS 60)
      set(seconds 60)
    elseif(label STREQUAL "window" AND seconds LESS 90)
      set(seconds 90)
    elseif(label STREQUAL "e2e" AND seconds LESS 120)
      set(seconds 120)
    endif()
  endforeach()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# The sanitizers' settings for every test of a sanitizer tree, so that a
# plain ctest in it runs as tools/test.sh does. Leaks of the libraries
# below us are suppressed in tests/sanitizers/lsan.supp, each with its reason.
set(DORVO_TEST_ENVIRONMENT "")
if(DORVO_SANITIZE)
  set(DORVO_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(DORVO_THREAD_SANITIZER)
  set(DORVO_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
endif()

# dorvo_discover_tests(NAME LABELS ... [TIMEOUT SECONDS] [PROPERTIES ...])
# Registers the cases of the GoogleTest executable NAME with their labels,
# timeout and the sanitizers' environment.
function(dorvo_discover_tests name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;PROPERTIES" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "dorvo_discover_tests(${name}): no LABELS")
  endif()
  if(NOT T_TIMEOUT)
    dorvo_default_timeout(T_TIMEOUT ${T_LABELS})
  endif()
  # The first label goes with every case here, also with those whose names
  # have square brackets, which gtest_discover_tests leaves out of the list
  # that dorvo_label_discovered_tests works on.
  list(GET T_LABELS 0 first_label)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${first_label} ${T_PROPERTIES})
  dorvo_label_discovered_tests(${name} "${T_LABELS}")
endfunction()

# Labels (and the sanitizers' environment) for the tests that
# gtest_discover_tests finds in NAME. Both are lists, which
# gtest_discover_tests (CMake 3.25) would split into several properties, so
# they are set once the discovered tests are known.
function(dorvo_label_discovered_tests name labels)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  set(env "")
  if(DORVO_TEST_ENVIRONMENT)
    set(env " ENVIRONMENT \"${DORVO_TEST_ENVIRONMENT}\"")
  endif()
  file(WRITE ${file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"${env})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# dorvo_embed(TARGET VAR FILE): makes FILE's bytes available as
#   extern const unsigned char VAR[]; extern const size_t VAR_size;
function(dorvo_embed target var file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${var}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DVAR=${var} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
