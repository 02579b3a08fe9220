# A shallow clone gets the same versions as the full clone it was made from: a small repository of
# two commits with known times, cloned with depth 1. Run with -DWORK=<empty folder> -P.
include(${CMAKE_CURRENT_LIST_DIR}/../CommitVersion.cmake)
find_package(Git REQUIRED)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/full)
function(git dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@localhost
      GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@localhost GIT_CONFIG_NOSYSTEM=1 HOME=${WORK}
      "GIT_COMMITTER_DATE=${date}" "GIT_AUTHOR_DATE=${date}" ${GIT_EXECUTABLE} ${ARGN}
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${err}")
  endif()
endfunction()
git(${WORK}/full init -q)
foreach(date "2026-12-14T23:59:58+0100" "2026-12-15T14:30:00+0100")
  file(APPEND ${WORK}/full/file "${date}\n")
  git(${WORK}/full add file)
  git(${WORK}/full commit -q -m change)
endforeach()
set(date "")
git(${WORK} clone -q --depth 1 file://${WORK}/full ${WORK}/shallow)
execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --is-shallow-repository WORKING_DIRECTORY ${WORK}/shallow
  OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=10 HEAD WORKING_DIRECTORY ${WORK}/full
  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT shallow STREQUAL "true")
  message(FATAL_ERROR "the clone is not shallow")
endif()

# The last commit's time in UTC, 13:30:00.
set(expected_package "1.0.0+20261215.133000.g${hash}")
set(expected_program "1.0.0.20261215133000")
foreach(clone full shallow)
  movra_commit_version(${WORK}/${clone} 1.0.0 package program)
  if(NOT package STREQUAL expected_package OR NOT program STREQUAL expected_program)
    message(SEND_ERROR "${clone} clone: versions ${package} and ${program}, expected ${expected_package} and ${expected_program}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
