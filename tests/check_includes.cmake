# Fails on any #include that runs upward: a file of the library or the sample includes its own
# layer and the layers below only. Run as: cmake -DROOT=<source folder> -P check_includes.cmake
#
# The layers, lowest first; gentl and sample stand side by side on top and include neither
# the other. A folder of src/ that is not in the list fails too, so a new one gets its place.
set(order platform device transport sensors image flashfs families core qv gentl sample)
function(rank_of layer out)
  list(FIND order ${layer} rank)
  if(layer STREQUAL "sample")
    list(FIND order gentl rank)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT} LIST_DIRECTORIES false
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/src/*.c ${ROOT}/src/*.inc
     ${ROOT}/sample/*.h ${ROOT}/sample/*.cpp)
set(faults "")
foreach(source IN LISTS sources)
  if(source MATCHES "^src/([^/]+)/")
    set(layer ${CMAKE_MATCH_1})
  elseif(source MATCHES "^sample/")
    set(layer sample)
  else()
    list(APPEND faults "${source}: not inside a layer's folder")
    continue()
  endif()
  rank_of(${layer} own)
  if(own EQUAL -1)
    list(APPEND faults "${source}: folder ${layer} is not in the layer order")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    # Public headers (w5api/), data and generated files, and names without a folder belong
    # to no layer.
    if(NOT header MATCHES "^([^/]+)/")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    rank_of(${target} rank)
    if(rank EQUAL -1 OR target STREQUAL layer)
      continue()
    endif()
    if(rank GREATER own OR rank EQUAL own)
      list(APPEND faults "${source} includes ${header}: ${layer} must not include ${target}")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "includes that run upward (layers, lowest first: ${order}):\n  ${faults}")
endif()
