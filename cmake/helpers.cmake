# dorvo_test(NAME SOURCES... LIBS ... [LABELS ...])
# A GoogleTest executable registered with CTest. LABELS "window" marks suites
# that need a display (run under Xvfb); "vault" marks those that need a
# Secret Service on the session bus.
function(dorvo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT DORVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    DORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DORVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    DORVO_TESTDATA_DIR="${DORVO_TESTDATA_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  dorvo_label_discovered_tests(${name} "${T_LABELS}")
endfunction()

# Labels for the tests that gtest_discover_tests finds in NAME. Two labels
# are a list, which gtest_discover_tests (CMake 3.25) splits into two
# properties, so they are set once the discovered tests are known.
function(dorvo_label_discovered_tests name labels)
  if(NOT labels)
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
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
