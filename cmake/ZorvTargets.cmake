# Small helpers so every subsystem folder declares its library and tests the
# same way.

set(ZORV_UNITY_BATCH_SIZE 8 CACHE STRING "Files compiled together in one unity batch (0: a whole target)")

# zorv_library(<name> SOURCES ... DEPENDS ...)
# A static library whose headers are included as "<folder>/<file>.hpp" from src/.
# With ZORV_UNITY_LIBRARIES (the debug preset, which ./test builds) its files
# are compiled in unity batches as the tests' are (see zorv_test below): the
# headers every file includes (JSON, Asio, fmt) are parsed, and their inline
# code compiled and instrumented, once a batch rather than once a file. Two
# files of one library therefore must not define the same name in their
# anonymous namespaces; a helper two files need goes in a header. The release
# build compiles file by file, so the code the benchmarks measure does not
# depend on how files happen to be batched.
option(ZORV_UNITY_LIBRARIES "Compile the libraries in unity batches too" OFF)
function(zorv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  if(ZORV_UNITY_LIBRARIES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORV_UNITY_BATCH_SIZE})
  endif()
endfunction()

# zorv_test(<name> [NO_UNITY] SOURCES ... DEPENDS ...)
# One GoogleTest executable; every test case is registered with CTest.
# Its files are compiled in unity batches: a batch is one translation unit
# that includes several test files, so the test framework's and the
# libraries' headers are parsed once a batch, not once a file. The files of
# one suite therefore must not define the same name in the same namespace
# (their anonymous namespaces are one and the same within a batch). The
# simple way to keep them apart, which the pages, store operations,
# end-to-end and logging suites follow: everything a test file defines goes
# in a namespace named after the file, with the anonymous namespace inside
#   namespace zorv::<file name without .cpp> {
#   namespace {
#   ...
#   }  // namespace
#   }  // namespace zorv::<file name without .cpp>
# and a macro a file defines is #undef'd before its end. Configuring with
# -DZORV_UNITY_BATCH_SIZE=0 puts each suite's files in one batch, which shows
# every clash at once. NO_UNITY (one file a unit) is for a suite that cannot
# follow this.
# In the sanitizer build a suite's own code compiles at -O0
# (ZORV_TEST_CODE_OPTIONS); OPTIMIZED keeps the libraries' -O1 for a suite
# whose checks spend their time in code compiled into the test itself:
# header-only code under test (the request reader, fed a byte at a time) or
# heavy helpers (std::regex).
function(zorv_test name)
  cmake_parse_arguments(ARG "NO_UNITY;OPTIMIZED" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT ARG_OPTIMIZED)
    target_compile_options(${name} PRIVATE ${ZORV_TEST_CODE_OPTIONS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORV_UNITY_BATCH_SIZE})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
