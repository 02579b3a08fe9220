# cmake -DPROGRAM=<file> -P CheckNoWidgets.cmake: fails when the program needs the Qt Widgets
# library, itself or through one of its libraries.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE needed ERROR_VARIABLE error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${error}")
endif()
if(needed MATCHES "libQt6Widgets")
  message(FATAL_ERROR "${PROGRAM} needs libQt6Widgets:\n${needed}")
endif()
message(STATUS "${PROGRAM} needs no Qt Widgets")
