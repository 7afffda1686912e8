# Package files: a pkg-config file and a CMake package configuration for
# libcalsg4, the host libraries (kernel services and fax codec), the
# filter's headers and the filter library itself.
#
#   pkg-config --cflags --libs calsg4          # -I.../include -I.../include/calsg4
#                                              # -lcalsg4 -lcalsg4fax -lcalsg4kernel
#   pkg-config --variable=filter calsg4        # the filter library to dlopen
#   find_package(calsg4)  ->  calsg4::calsg4, calsg4::kernel, calsg4::fax,
#                             calsg4::filter, CALSG4_FILTER_LIBRARY
include(CMakePackageConfigHelpers)

set(calsg4_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/calsg4)

# The .pc file finds its prefix from where it lies, so the tree can move.
file(RELATIVE_PATH calsg4_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" calsg4_pc_to_prefix "${calsg4_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/calsg4.pc.in ${PROJECT_BINARY_DIR}/calsg4.pc @ONLY)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/calsg4Config.cmake.in
  ${PROJECT_BINARY_DIR}/calsg4Config.cmake
  INSTALL_DESTINATION ${calsg4_cmake_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/calsg4ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

install(FILES ${PROJECT_BINARY_DIR}/calsg4.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_BINARY_DIR}/calsg4Config.cmake ${PROJECT_BINARY_DIR}/calsg4ConfigVersion.cmake
  DESTINATION ${calsg4_cmake_dir})
