# Windows build with Debian's mingw-w64, for the 32-bit Windows host the
# records were laid out for: the filter DLL and the host DLLs it imports,
# each with a .def file that fixes its ordinals (cmake/toolchains/windows).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
#     -DCALSG4_BUILD_TESTS=OFF -DCALSG4_BUILD_BENCH=OFF -DCALSG4_BUILD_CLI=OFF
#
# The posix thread model gives the host libraries std::thread; they link
# their runtime statically, so each DLL stands alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CALSG4_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${CALSG4_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CALSG4_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CALSG4_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CALSG4_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
