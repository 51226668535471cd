# Helpers shared by the source and test folders.

# The standard headers that most sources include, parsed once into a precompiled header for
# each kind of code instead of once for every source: the library's and the simulators' (the
# owner w5_code_headers, compiled as they are) and the test programs' (w5_test_headers, with
# GoogleTest). A source compiled with other target options (the AVX kernels) goes without.
set(W5_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <functional> <map> <memory> <mutex> <optional> <span> <string> <thread> <vector>)

# w5_precompiled_headers(OWNER HEADERS...): OWNER, a target compiled as those that reuse its
# precompiled header (their options, their kind of position-independent code), precompiles
# these headers; its one source is empty (its object is used by nothing). Next to the header
# goes its checksum (cmake/pch_checksum.cmake), made before any source that reuses it compiles.
function(w5_precompiled_headers owner)
  set(source ${PROJECT_BINARY_DIR}/generated/${owner}.cpp)
  file(GENERATE OUTPUT ${source} CONTENT "")
  list(TRANSFORM ARGN PREPEND "$<$<COMPILE_LANGUAGE:CXX>:" OUTPUT_VARIABLE headers)
  list(TRANSFORM headers APPEND ">")
  target_sources(${owner} PRIVATE ${source})
  target_precompile_headers(${owner} PRIVATE ${headers})
  # Where CMake's Makefile and Ninja generators put a target's precompiled header.
  set(gch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${owner}.dir/cmake_pch.hxx.gch)
  add_custom_command(OUTPUT ${gch}.sum
    COMMAND ${CMAKE_COMMAND} -DGCH=${gch} -P ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    DEPENDS ${gch} ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
    VERBATIM)
  add_custom_target(${owner}_checksum DEPENDS ${gch}.sum)
  add_dependencies(${owner}_checksum ${owner})
endfunction()

# GCC does not keep the diagnostic pragmas of a precompiled header: libstdc++ silences these
# three warnings around its string copies (bits/char_traits.h), which then show wrongly wherever
# a copy is inlined into our sources. Sources that use a precompiled header go without them
# (the sanitizer builds find out-of-bounds accesses where they happen).
set(W5_PRECOMPILED_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)

# w5_reuse_headers(TARGET OWNER): TARGET's C++ sources include OWNER's precompiled header first.
function(w5_reuse_headers target owner)
  target_precompile_headers(${target} REUSE_FROM ${owner})
  add_dependencies(${target} ${owner}_checksum)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${W5_PRECOMPILED_WARNINGS}>)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# w5_layer(NAME SOURCES...): an object library of one layer of the library.
# All layers end up in libw5api; tests may link a layer alone. data/ (the model catalogue and
# the family numbering) lies below every layer.
function(w5_layer name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/data)
  target_compile_definitions(${name} PRIVATE W5API_BUILDING)
  target_link_libraries(${name} PUBLIC Threads::Threads)
  w5_reuse_headers(${name} w5_code_headers)
  set_property(GLOBAL APPEND PROPERTY W5_LAYERS ${name})
endfunction()

# w5_path_definitions(TARGET SOURCES <files...> DEFINITIONS <NAME="path"...>): definitions that
# name a path of this clone (a file of its source or build folder) on only those of TARGET's
# sources that use them. Such a path differs from clone to clone, and so does every object
# compiled with it: with the definitions on the whole target, all its sources would miss a
# compiler cache shared by clones, not only these.
function(w5_path_definitions target)
  cmake_parse_arguments(P "" "" "SOURCES;DEFINITIONS" ${ARGN})
  set_property(SOURCE ${P_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${P_DEFINITIONS})
endfunction()

# w5_test(NAME LABELS <labels...> SOURCES <files...> [LIBS <libs...>]):
# one GoogleTest executable registered with CTest under the given labels.
# A build that runs only some labels (W5_TEST_LABELS, W5_TEST_SKIP_LABELS) leaves the other
# test programs out of its default target and out of CTest, so it never compiles them.
function(w5_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} w5_testsupport GTest::gmock GTest::gtest_main Threads::Threads)
  w5_test_code(${name})
  w5_reuse_headers(${name} w5_test_headers)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${W5_ISOLATE})
  w5_test_program(${name} ${T_LABELS})
  w5_test_selected(selected ${T_LABELS})
  if(NOT selected)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  # The labels are a list, which PROPERTIES cannot carry through discovery: CTest sets them
  # from the list of discovered names, after it has read that list.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# w5_test_program(TARGET <labels...>): a program that tests with these labels run is built by
# default in a build that runs one of them, and only there.
function(w5_test_program target)
  w5_test_selected(selected ${ARGN})
  if(selected)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL OFF)
  else()
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# w5_test_code(TARGET): TARGET's own sources are compiled without the build's instrumentation
# (W5_CODE_OPTIONS), with the options of the test programs' sources instead.
function(w5_test_code target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options AND W5_CODE_OPTIONS)
    list(REMOVE_ITEM options ${W5_CODE_OPTIONS})
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
  target_compile_options(${target} PRIVATE ${W5_TEST_CODE_OPTIONS})
endfunction()

# w5_test_selected(OUT <labels...>): whether a test with these labels belongs to this build:
# it carries one of W5_TEST_LABELS (when that list is set) and none of W5_TEST_SKIP_LABELS.
function(w5_test_selected out)
  set(selected ON)
  if(W5_TEST_LABELS)
    set(selected OFF)
    foreach(label IN LISTS ARGN)
      if(label IN_LIST W5_TEST_LABELS)
        set(selected ON)
      endif()
    endforeach()
  endif()
  foreach(label IN LISTS ARGN)
    if(label IN_LIST W5_TEST_SKIP_LABELS)
      set(selected OFF)
    endif()
  endforeach()
  set(${out} ${selected} PARENT_SCOPE)
endfunction()

# w5_fuzzer(NAME SOURCE): a libFuzzer target (clang, W5_LIBFUZZER) over the whole library.
function(w5_fuzzer name source)
  if(W5_LIBFUZZER)
    add_executable(${name} ${source})
    target_include_directories(${name} PRIVATE
      ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE w5api_internal)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# w5_embed(TARGET ID NAME FILE KIND): links FILE into TARGET as the embedded data object
# of resource ID. KIND gives the symbol names: TM (profile and firmware texts,
# _binary____bin_<NAME>_TM0), tm (the same in lower case, _tm0) or XML (GenICam
# descriptions, _binary____Include_<NAME>_xml0); the symbols are <base>_start and
# <base>_end. A zero byte follows the end, so texts can be read as C strings.
function(w5_embed target id name file kind)
  if(kind STREQUAL "TM")
    set(base "_binary____bin_${name}_TM0")
  elseif(kind STREQUAL "tm")
    set(base "_binary____bin_${name}_tm0")
  elseif(kind STREQUAL "XML")
    set(base "_binary____Include_${name}_xml0")
  else()
    message(FATAL_ERROR "w5_embed: unknown kind ${kind}")
  endif()
  get_filename_component(data "${file}" ABSOLUTE)
  set(asm "${W5_GENERATED_DIR}/embed/${base}.S")
  file(GENERATE OUTPUT "${asm}" CONTENT
"    .section .rodata.${base},\"a\"
    .p2align 4
    .globl ${base}_start
    .type ${base}_start, @object
${base}_start:
    .incbin \"${data}\"
    .globl ${base}_end
    .type ${base}_end, @object
${base}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  target_sources(${target} PRIVATE "${asm}")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${data}")
  set_property(GLOBAL APPEND PROPERTY W5_RESOURCES "{${id}, \"${base}\"},")
endfunction()

# w5_write_resource_table(): the id table of every w5_embed call, for the resource lookup.
function(w5_write_resource_table)
  get_property(entries GLOBAL PROPERTY W5_RESOURCES)
  list(JOIN entries "\n" body)
  file(GENERATE OUTPUT "${W5_GENERATED_DIR}/platform/resource_table.inc" CONTENT "${body}\n")
endfunction()
