# Test registration. Every GoogleTest program of the tree is registered here, so that the names,
# time limits and environment of the tests are written once.
include(GoogleTest)

# add_project_test(name SOURCES ... LIBS ...): one GoogleTest program, each of its cases a CTest test.
function(add_project_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVENDAL_CAMERA=simulated" TIMEOUT 300)
endfunction()

# add_project_tests(PREFIX p TESTS files... [HELPERS files...] [LIBS ...] [INCLUDES dirs...]
#                   [DEFINITIONS ...] [DEPENDS targets...])
# One test program per test file, named p_<file name>, so that a file being written does not hold
# the others back. HELPERS are compiled into each; DEPENDS are built first (those not part of this
# build are passed over). A test that includes the simulator's "MovraSim.h" is left out of a build
# without the simulator (PROJECT_FOLDERS).
function(add_project_tests)
  cmake_parse_arguments(T "" "PREFIX" "TESTS;HELPERS;LIBS;INCLUDES;DEFINITIONS;DEPENDS" ${ARGN})
  foreach(t ${T_TESTS})
    get_filename_component(n ${t} NAME_WE)
    set(name ${T_PREFIX}_${n})
    file(STRINGS ${t} uses_sim REGEX "^#include [<\"]MovraSim\\.h[>\"]")
    if(uses_sim AND NOT TARGET movrasim_all)
      continue()
    endif()
    add_project_test(${name} SOURCES ${t} ${T_HELPERS} LIBS ${T_LIBS})
    if(T_INCLUDES)
      target_include_directories(${name} PRIVATE ${T_INCLUDES})
    endif()
    if(T_DEFINITIONS)
      target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
    endif()
    foreach(d ${T_DEPENDS})
      if(TARGET ${d})
        add_dependencies(${name} ${d})
      endif()
    endforeach()
  endforeach()
endfunction()
