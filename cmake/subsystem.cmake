# One static library per subsystem folder, built from every .cpp in it that
# is not a test, fuzzer, fake or program entry point; one test executable per
# *_test.cpp beside it.
#
#   drav_subsystem(<name> [DEPS libs...] [TEST_DEPS libs...] [EXCLUDE files...])
#
# EXCLUDE names .cpp files of the folder that another target builds.
#
# Test support never ships: every *_fake.cpp of the folder (a fake, an
# emulator, a recording stand-in; its header may keep any name) goes into
# the test-only library <name>_fakes instead, which the folder's own tests
# link, and so do the tests of every folder that names <name> in DEPS or
# TEST_DEPS.
#
# Each *_fuzzer.cpp (a libFuzzer entry) becomes a test run by the fixed-seed
# driver over its seed corpus, corpus/<entry>/ beside it; with DRAV_FUZZ it
# links libFuzzer instead, and tools/fuzz runs it.
#
# Tests link drav_test_main, which gives each test process a network
# namespace of its own so the daemon's fixed ports never collide.
function(drav_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzzer|_fake|_main)\\.cpp$")
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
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

  file(GLOB fakes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fake.cpp)
  set(test_libs ${name})
  if(fakes)
    add_library(${name}_fakes STATIC ${fakes})
    target_link_libraries(${name}_fakes PUBLIC ${name})
    list(APPEND test_libs ${name}_fakes)
  endif()
  foreach(dep ${A_DEPS} ${A_TEST_DEPS})
    if(TARGET ${dep}_fakes)
      list(APPEND test_libs ${dep}_fakes)
    endif()
  endforeach()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(tn ${t} NAME_WE)
    set(exe ${name}_${tn})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${test_libs} ${A_TEST_DEPS} drav_test_main GTest::gmock)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  endforeach()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzzer.cpp)
  foreach(f ${fuzzers})
    get_filename_component(fn ${f} NAME_WE)
    set(exe ${name}_${fn})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${fn})
    add_executable(${exe} ${f})
    target_link_libraries(${exe} PRIVATE ${name})
    if(DRAV_FUZZ)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY DRAV_FUZZERS "$<TARGET_FILE:${exe}> ${corpus}")
      set_property(GLOBAL APPEND PROPERTY DRAV_FUZZER_TARGETS ${exe})
    else()
      # The driver replays the seed corpus and mutations of it, then a fixed
      # stream of generated inputs, under the sanitizers in their build.
      target_link_libraries(${exe} PRIVATE drav_fuzz_driver)
      add_test(NAME ${exe} COMMAND ${exe} ${corpus})
      set_tests_properties(${exe} PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()
