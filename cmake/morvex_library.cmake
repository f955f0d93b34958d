include(${CMAKE_CURRENT_LIST_DIR}/morvex_unity_skip.cmake)

# Keeps the files listed in MORVEX_UNITY_SKIP out of unity batches: each of
# them compiles on its own.
function(morvex_unity_skip)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST MORVEX_UNITY_SKIP)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Each component library takes every .cc below its DIRS (and, for SHALLOW
# folders, the .cc files directly in them), so adding a file needs no build
# edit; CONFIGURE_DEPENDS makes ninja notice new files. DEPS are the
# components directly below it: a component links only what it may use.
function(morvex_component name)
  cmake_parse_arguments(ARG "" "" "DIRS;SHALLOW;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_SHALLOW)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND sources ${found})
  endforeach()
  morvex_unity_skip(${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Registers the test processes of one test executable: `shards` processes,
# each running its share of the cases (one test per case when 0), under `label`.
function(morvex_add_test_shards name shards label)
  set(environment "MORVEX_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(shards GREATER 0)
    # A few processes per executable instead of one per test case: a
    # sanitizer binary takes over a second just to start.
    math(EXPR last_shard "${shards} - 1")
    foreach(shard RANGE ${last_shard})
      add_test(NAME ${name}.shard${shard} COMMAND ${name})
      set_tests_properties(${name}.shard${shard} PROPERTIES LABELS ${label} ENVIRONMENT
        "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} ENVIRONMENT "${environment}")
  endif()
endfunction()

# A test executable run as one process per test file (`files`; one per test
# case when MORVEX_TEST_SHARDS is 0), built from `sources`, under `label`.
function(morvex_file_test_executable name label sources)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  list(LENGTH ARG_UNPARSED_ARGUMENTS shards)
  if(MORVEX_TEST_SHARDS EQUAL 0)
    set(shards 0)
  endif()
  morvex_add_test_shards(${name} ${shards} ${label})
endfunction()

# One test executable per component, from every *_test.cc below its folders
# (label `unit`). Crash and torture tests (*crash*_test.cc, *torture*_test.cc),
# which kill real child processes, build into `<name>_crash` instead, one
# process per file, under the label `crash`: `ctest -L crash` runs only
# them, `ctest -LE crash` everything else; the default run runs both.
# The files of MORVEX_RESOURCE_TESTS build into `<name>_resources` (label
# `resources`). MORVEX_CXX_TESTS picks what is built: `all`, `resources`
# alone, or `none`.
function(morvex_component_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(MORVEX_CXX_TESTS STREQUAL "none")
    return()
  endif()
  set(crash_sources ${sources})
  list(FILTER crash_sources INCLUDE REGEX "/[^/]*(crash|torture)[^/]*_test\\.cc$")
  set(helper_sources ${sources})
  list(FILTER helper_sources EXCLUDE REGEX "_test\\.cc$")
  set(resource_sources "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST MORVEX_RESOURCE_TESTS)
      list(APPEND resource_sources ${source})
    endif()
  endforeach()
  if(crash_sources OR resource_sources)
    list(REMOVE_ITEM sources ${crash_sources} ${resource_sources})
  endif()
  morvex_unity_skip(${sources} ${crash_sources} ${resource_sources})

  if(resource_sources)
    morvex_file_test_executable(${name}_resources resources "${resource_sources};${helper_sources}"
      ${resource_sources} DEPS ${ARG_DEPS})
  endif()
  if(MORVEX_CXX_TESTS STREQUAL "resources")
    return()
  endif()

  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  morvex_add_test_shards(${name} ${MORVEX_TEST_SHARDS} unit)

  if(crash_sources)
    morvex_file_test_executable(${name}_crash crash "${crash_sources};${helper_sources}" ${crash_sources}
      DEPS ${ARG_DEPS})
  endif()
endfunction()
