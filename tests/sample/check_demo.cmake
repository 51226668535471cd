# The core of scripts/demo (no package install, no build: the programs of this build folder)
# prints what the README promises. Run as: cmake -DDEMO=... -DBUILD_DIR=... -DISOLATE=... -P check_demo.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E env W5_DEMO_BUILD=${BUILD_DIR} ${ISOLATE} ${DEMO}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
set(expected "")
foreach(i RANGE 9)
  string(APPEND expected "Image ${i} (1280x1024) received from camera\n")
endforeach()
string(APPEND expected "Done\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "scripts/demo ended with ${rc} and printed:\n${out}\nexpected:\n${expected}\n"
                      "standard error:\n${err}")
endif()
