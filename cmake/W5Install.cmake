# The install tree: the library with its soname, the public headers, the programs, a pkg-config
# file and a CMake package (w5api::w5api), all relocatable with the prefix given to
# `cmake --install --prefix`.
include(CMakePackageConfigHelpers)

set(W5_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/w5api)

install(TARGETS w5api EXPORT w5apiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The GenTL producer under the name GenTL consumers look for, alone in its folder, which
# GENICAM_GENTL64_PATH (GENICAM_GENTL32_PATH for the 32-bit build) then lists.
install(FILES $<TARGET_FILE:w5api_gentl> DESTINATION ${CMAKE_INSTALL_LIBDIR}/gentl RENAME w5api_gentl.cti)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/w5api DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT w5apiTargets NAMESPACE w5api:: DESTINATION ${W5_CMAKE_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/w5apiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/w5apiConfig.cmake INSTALL_DESTINATION ${W5_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/w5apiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/w5apiConfig.cmake ${PROJECT_BINARY_DIR}/w5apiConfigVersion.cmake
  DESTINATION ${W5_CMAKE_PACKAGE_DIR})

# The .pc file finds its prefix from its own place, so a tree installed elsewhere works too.
file(RELATIVE_PATH W5_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" W5_PC_PREFIX_FROM_PCDIR "${W5_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/w5api.pc.in ${PROJECT_BINARY_DIR}/w5api.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/w5api.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
