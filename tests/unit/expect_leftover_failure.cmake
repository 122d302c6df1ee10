# Runs the program whose test leaves a thread behind (cmake -P, with
# EMULATOR and PROGRAM set): its test passes, yet the program must end
# with a failure that names the thread left running.
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 50)
if(NOT out MATCHES "\\[  PASSED  \\] 1 test")
  message(FATAL_ERROR "the test itself did not pass:\n${out}${err}")
endif()
if(result STREQUAL "0")
  message(FATAL_ERROR "exit status 0 with a thread left running:\n${out}${err}")
endif()
if(NOT err MATCHES "1 other thread\\(s\\) of this process still running")
  message(FATAL_ERROR "exit status ${result} without the reason:\n${err}")
endif()
