# Helpers shared by the source and test folders.

# w5_layer(NAME SOURCES...): an object library of one layer of the library.
# All layers end up in libw5api; tests may link a layer alone.
function(w5_layer name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE W5API_BUILDING)
  target_link_libraries(${name} PUBLIC Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY W5_LAYERS ${name})
endfunction()

# w5_test(NAME LABELS <labels...> SOURCES <files...> [LIBS <libs...>]):
# one GoogleTest executable registered with CTest under the given labels.
function(w5_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} w5_testsupport GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${W5_ISOLATE})
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
