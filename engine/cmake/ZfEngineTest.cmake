# zf_engine_test(NAME SOURCES... [GL] [LABELS ...] [LIBS ...] [PROPERTIES ...])
# One GoogleTest executable per test file, linked with the engine; each case becomes a CTest test named
# exactly as gtest names it. GL tests get the hidden-context rig (gl_test_rig) and the label "gl"; a test
# given no labels is labelled "unit" (it needs neither a GL context nor generated data). Tests run in
# ZF_ENGINE_TEST_WORKDIR, the top source folder unless set.
find_package(GTest REQUIRED)
include(GoogleTest)

function(zf_engine_test name)
  cmake_parse_arguments(ARG "GL" "" "SOURCES;LABELS;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zf_engine GTest::gtest GTest::gtest_main ${ARG_LIBS})
  set(labels ${ARG_LABELS})
  set(env "SDL_VIDEODRIVER=offscreen")
  if(ARG_GL)
    target_link_libraries(${name} PRIVATE gl_test_rig)
    list(APPEND labels gl)
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  # gtest_discover_tests splits a list of labels into separate properties, so they travel as one label
  # joined by "-"; `ctest -L` and `-LE` match labels as regular expressions, so `-L gl` still selects.
  string(REPLACE ";" "-" labels "${labels}")
  if(NOT ZF_ENGINE_TEST_WORKDIR)
    set(ZF_ENGINE_TEST_WORKDIR ${CMAKE_SOURCE_DIR})
  endif()
  # NO_PRETTY_VALUES: parameterised cases are named by their name generators, without the printed
  # parameter that CTest would otherwise append.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${ZF_ENGINE_TEST_WORKDIR}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" ${ARG_PROPERTIES})
endfunction()
