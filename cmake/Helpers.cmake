include(GoogleTest)

# One GStreamer plugin registry for the whole suite, built once before the tests run, so that test
# processes do not each scan every plugin.
set(ZZ_GST_REGISTRY ${CMAKE_BINARY_DIR}/gst-registry.bin)

# zz_add_gtest(NAME <name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# One test executable; every test case becomes its own CTest test so `ctest -j` spreads them.
# Each test binary gets a HOME of its own under the build tree, so user files never leak between
# binaries. (A list of variables here would reach the tests as its first entry only; the rest of
# the environment is set by the test_environment object every test binary carries.)
function(zz_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES} $<TARGET_OBJECTS:test_environment>)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support GTest::gtest_main GTest::gmock)
  set(home ${CMAKE_BINARY_DIR}/test-home/${T_NAME})
  file(MAKE_DIRECTORY ${home})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               FIXTURES_REQUIRED gst_registry
               ENVIRONMENT "HOME=${home}"
    TEST_PREFIX "${T_NAME}.")
endfunction()

# zz_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>)
function(zz_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt.
macro(zz_add_subfolders)
  file(GLOB _zz_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _zz_children)
  foreach(_zz_child ${_zz_children})
    get_filename_component(_zz_dir ${_zz_child} DIRECTORY)
    add_subdirectory(${_zz_dir})
  endforeach()
endmacro()

# Every symbol of a shared library resolved at link time, except in sanitizer builds whose runtime
# lives in the executable.
function(zz_no_undefined target)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
