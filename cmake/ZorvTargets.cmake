# Small helpers so every subsystem folder declares its library and tests the
# same way.

# zorv_library(<name> SOURCES ... DEPENDS ...)
# A static library whose headers are included as "<folder>/<file>.hpp" from src/.
function(zorv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# zorv_test(<name> [NO_UNITY] SOURCES ... DEPENDS ...)
# One GoogleTest executable; every test case is registered with CTest.
# Its files are compiled in unity batches (the test framework's and the
# libraries' headers are read once a batch, not once a file); NO_UNITY for a
# suite whose files each define the same names in their anonymous namespaces.
function(zorv_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
