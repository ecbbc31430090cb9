# One static library per subsystem folder, built from every .cpp in it that
# is not a test, fuzzer or program entry point; one test executable per
# *_test.cpp beside it.
#
#   drav_subsystem(<name> [DEPS libs...] [TEST_DEPS libs...] [NETNS])
#
# Each *_fuzzer.cpp (a libFuzzer entry) becomes a test run by a driver.
#
# Tests link drav_test_main, which gives each test process a network
# namespace of its own so the daemon's fixed ports never collide.
function(drav_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzzer|_main)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(tn ${t} NAME_WE)
    set(exe ${name}_${tn})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${name} ${A_TEST_DEPS} drav_test_main GTest::gmock)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  endforeach()

  # A fuzz entry beside a parser also runs as a test: the driver feeds it a
  # fixed stream of generated inputs, under the sanitizers in their build.
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzzer.cpp)
  foreach(f ${fuzzers})
    get_filename_component(fn ${f} NAME_WE)
    set(exe ${name}_${fn})
    add_executable(${exe} ${f})
    target_link_libraries(${exe} PRIVATE ${name} drav_fuzz_driver)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
