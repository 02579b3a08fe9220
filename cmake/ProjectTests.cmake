# Test registration. Every GoogleTest program of the tree is registered here, so that the names,
# time limits and environment of the tests are written once.
include(GoogleTest)

# add_project_test(name SOURCES ... LIBS ...): one GoogleTest program, each of its cases a CTest test.
function(add_project_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The rows of a scaling table (platform/testing/ScalingTable.h) read inputs of tens of MB and
  # compare CPU times: two at once share the memory bus and the large input's reading slows more
  # than the small one's. CTest runs no two of them at the same time, wherever they live.
  set(scaling FALSE)
  foreach(source ${T_SOURCES})
    file(STRINGS ${source} rows REGEX "^[ \t]*INSTANTIATE_SCALING_TABLE[ \t]*\\(")
    if(rows)
      set(scaling TRUE)
    endif()
  endforeach()
  if(scaling)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "*Scaling.GrowsLinearly/*"
      PROPERTIES RESOURCE_LOCK scaling_table
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVENDAL_CAMERA=simulated" TIMEOUT 300)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Scaling.GrowsLinearly/*"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVENDAL_CAMERA=simulated" TIMEOUT 300)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVENDAL_CAMERA=simulated" TIMEOUT 300)
  endif()
endfunction()

# _project_test_uses_sim(file out): whether the file includes a simulator header ("sim/...") directly
# or through a project header it includes ("support/SimRig.h" beside it, or by its path from the
# top, "tool/shell/tests/support/SimController.h").
function(_project_test_uses_sim file out)
  set(pattern "^[ \t]*#[ \t]*include[ \t]*\"sim/")
  file(STRINGS ${file} direct REGEX "${pattern}")
  if(direct)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${file} local REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${local})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
    foreach(path ${dir}/${header} ${PROJECT_SOURCE_DIR}/${header})
      if(EXISTS ${path} AND NOT IS_DIRECTORY ${path})
        file(STRINGS ${path} indirect REGEX "${pattern}")
        if(indirect)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# add_project_tests(PREFIX p TESTS files... [HELPERS files...] [LIBS ...] [INCLUDES dirs...]
#                   [DEFINITIONS ...] [DEPENDS targets...])
# One test program per test file, named p_<file name>, so that a test that fails to build does not
# hold the others back. HELPERS are compiled once and linked into each; DEPENDS are built first
# (those not part of this build are passed over). A test that uses the simulator is left out of a
# build without it (PROJECT_FOLDERS): one that includes a header of sim/, itself or through a
# project header, or whose HELPERS do, or whose DEFINITIONS name a simulator program
# ($<TARGET_FILE:movrasim...>).
function(add_project_tests)
  cmake_parse_arguments(T "" "PREFIX" "TESTS;HELPERS;LIBS;INCLUDES;DEFINITIONS;DEPENDS" ${ARGN})
  set(group_uses_sim FALSE)
  foreach(h ${T_HELPERS})
    _project_test_uses_sim(${h} uses)
    if(uses)
      set(group_uses_sim TRUE)
    endif()
  endforeach()
  string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" programs "${T_DEFINITIONS}")
  foreach(p ${programs})
    string(REGEX REPLACE "^\\$<TARGET_FILE:([^>]+)>$" "\\1" target "${p}")
    if(target MATCHES "^movrasim" AND NOT TARGET ${target})
      set(group_uses_sim TRUE)
    endif()
  endforeach()
  # The helpers are compiled once for the group (an object library linked into each program), not
  # once in every test program of it; made with the first program that is built.
  set(helpers_target "")
  if(T_HELPERS)
    set(helpers_target ${T_PREFIX}_test_helpers)
  endif()
  foreach(t ${T_TESTS})
    get_filename_component(n ${t} NAME_WE)
    set(name ${T_PREFIX}_${n})
    _project_test_uses_sim(${t} uses_sim)
    if((uses_sim OR group_uses_sim) AND NOT TARGET movrasim_all)
      message(STATUS "${name}: uses the simulator, left out")
      continue()
    endif()
    if(helpers_target AND NOT TARGET ${helpers_target})
      add_library(${helpers_target} OBJECT ${T_HELPERS})
      target_link_libraries(${helpers_target} PUBLIC ${T_LIBS} GTest::gtest GTest::gmock)
      if(T_INCLUDES)
        target_include_directories(${helpers_target} PUBLIC ${T_INCLUDES})
      endif()
      if(T_DEFINITIONS)
        target_compile_definitions(${helpers_target} PUBLIC ${T_DEFINITIONS})
      endif()
    endif()
    add_project_test(${name} SOURCES ${t} LIBS ${T_LIBS} ${helpers_target})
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
