# Installs the build into a fresh prefix, then builds and runs a user's program against the
# installed copy only: once through pkg-config, once through find_package(w5api).
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... (see CMakeLists.txt) -P check_install.cmake

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The sample program, which loads the library installed beside it without a search path.
set(sample ${prefix}/${BINDIR}/qvSample)
if(NOT EXISTS ${sample})
  message(FATAL_ERROR "qvSample is not installed in ${prefix}/${BINDIR}")
endif()
run("ldd qvSample" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${sample})
string(REGEX MATCH "libw5api\\.so\\.0 => ([^ \t\n]+)" found "${run_output}")
file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
file(REAL_PATH ${libdir}/libw5api.so.0 installed)
if(NOT found OR NOT loaded STREQUAL installed)
  message(FATAL_ERROR "the installed qvSample does not load the installed library:\n${run_output}")
endif()

# The program and the package files only ever see the installed tree.
set(src ${WORK_DIR}/consumer)
file(COPY ${CONSUMER_DIR}/ DESTINATION ${src})
file(GLOB headers RELATIVE ${prefix}/${INCLUDEDIR} ${prefix}/${INCLUDEDIR}/w5api/*.h)
if(NOT headers)
  message(FATAL_ERROR "no public header installed under ${prefix}/${INCLUDEDIR}/w5api")
endif()
set(all "")
foreach(h IN LISTS headers)
  string(APPEND all "#include <${h}>\n")
endforeach()
file(WRITE ${src}/public_headers.h "${all}")

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${EXE_LINKER_FLAGS}")

# pkg-config: the version it announces, then a plain compiler line with its flags.
set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config --modversion" ${PKG_CONFIG} --modversion w5api)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "w5api.pc announces version '${pc_version}', the build is ${VERSION}")
endif()
run("pkg-config --cflags" ${PKG_CONFIG} --cflags w5api)
separate_arguments(pc_cflags UNIX_COMMAND "${run_output}")
run("pkg-config --libs" ${PKG_CONFIG} --libs w5api)
separate_arguments(pc_libs UNIX_COMMAND "${run_output}")

# Each public header compiles on its own, in C++ and in C, without a warning in a user's
# strict build.
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
foreach(h IN LISTS headers)
  file(WRITE ${WORK_DIR}/header_alone.cpp "#include <${h}>\n")
  file(WRITE ${WORK_DIR}/header_alone.c "#include <${h}>\n")
  run("${h} on its own (C++)" ${CXX} ${cxx_flags} ${pc_cflags} -Wall -Wextra -Werror -fsyntax-only
      ${WORK_DIR}/header_alone.cpp)
  run("${h} on its own (C)" ${CC} ${c_flags} ${pc_cflags} -std=c11 -Wall -Wextra -Werror -fsyntax-only
      ${WORK_DIR}/header_alone.c)
endforeach()

run("building through pkg-config" ${CXX} ${cxx_flags} ${pc_cflags} ${src}/main.cpp ${link_flags} ${pc_libs}
    -o ${WORK_DIR}/consumer_pc)
# The library is found by its soname in the installed library folder.
run("running the pkg-config build" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
    ${ISOLATE} ${WORK_DIR}/consumer_pc ${VERSION})
message(STATUS "pkg-config build: ${run_output}")

# find_package: the exported target carries the include folder and the library.
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run("configuring through find_package" ${CMAKE_COMMAND} -S ${src} -B ${WORK_DIR}/consumer_build -G ${GENERATOR}
    ${toolchain} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DW5_EXPECTED_VERSION=${VERSION})
run("building through find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer_build)
run("running the find_package build" ${ISOLATE} ${WORK_DIR}/consumer_build/consumer ${VERSION})
message(STATUS "find_package build: ${run_output}")

# The GenTL producer: a .cti file in a folder that GENICAM_GENTL64_PATH (32 in a 32-bit build)
# lists, loaded from there as consumers load producers.
set(cti_dir ${libdir}/gentl)
if(NOT EXISTS ${cti_dir}/w5api_gentl.cti)
  message(FATAL_ERROR "no GenTL producer installed as ${cti_dir}/w5api_gentl.cti")
endif()
run("building the GenTL finder" ${CC} ${c_flags} -std=gnu11 ${CONSUMER_DIR}/../gentl_finder.c ${link_flags} -ldl
    -o ${WORK_DIR}/gentl_finder)
run("finding the GenTL producer" ${CMAKE_COMMAND} -E env GENICAM_GENTL64_PATH=${cti_dir}
    GENICAM_GENTL32_PATH=${cti_dir} ${ISOLATE} ${WORK_DIR}/gentl_finder)
if(NOT run_output MATCHES "w5api_gentl.cti: w5api_gentl.cti")
  message(FATAL_ERROR "the GenTL producer did not answer with its file name: ${run_output}")
endif()
message(STATUS "GenTL producer: ${run_output}")
