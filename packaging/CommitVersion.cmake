# The version of a build follows the commit it is built from, from what a shallow clone has too: the
# commit's time (UTC) and the commit itself, never a count of commits (a shallow clone has only its
# last ones).
#
# movra_commit_version(SOURCE_DIR RELEASE PACKAGE_OUT PROGRAM_OUT)
#   PACKAGE_OUT: "<release>+<YYYYMMDD.HHMMSS>.g<commit>", so that a later commit upgrades an earlier
#                one ("1.0.0+20261215.143000.g0123456789"), and the former counted versions
#                ("1.0.0+431.g0123456789") too;
#   PROGRAM_OUT: the four numbers the programs show, the release and the same time as one number
#                ("1.0.0.20261215143000").
# Without git or outside a clone: "<release>" and "<release>.0".
function(movra_commit_version source_dir release package_out program_out)
  set(package ${release})
  set(program ${release}.0)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=10 HEAD WORKING_DIRECTORY ${source_dir}
      OUTPUT_VARIABLE hash RESULT_VARIABLE hash_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
        ${GIT_EXECUTABLE} log -1 --format=%cd --date=format-local:%Y%m%d.%H%M%S HEAD
      WORKING_DIRECTORY ${source_dir}
      OUTPUT_VARIABLE time RESULT_VARIABLE time_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(hash_rc EQUAL 0 AND time_rc EQUAL 0 AND time MATCHES "^[0-9]+\\.[0-9]+$")
      set(package ${release}+${time}.g${hash})
      string(REPLACE "." "" digits "${time}")
      set(program ${release}.${digits})
    endif()
  endif()
  set(${package_out} ${package} PARENT_SCOPE)
  set(${program_out} ${program} PARENT_SCOPE)
endfunction()
