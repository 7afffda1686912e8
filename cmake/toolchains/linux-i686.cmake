# ILP32 build on an x86-64 Debian host with g++-multilib: 32-bit pointers,
# as the host records were laid out for. The programs run natively.
#
#   cmake -S . -B build-ilp32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-i686.cmake \
#     -DCALSG4_GTEST_SOURCE_DIR=/usr/src/googletest \
#     -DCALSG4_BUILD_CLI=OFF -DCALSG4_BUILD_BENCH=OFF -DCALSG4_TESTS_WITHOUT_IMAGE_LIBS=ON
#
# The installed GoogleTest is 64-bit only, hence CALSG4_GTEST_SOURCE_DIR.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Keep 64-bit libraries out of every search.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
  /usr/lib/x86_64-linux-gnu/cmake/GTest)
