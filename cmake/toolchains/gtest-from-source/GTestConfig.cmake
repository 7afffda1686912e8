# The GTest package of a GoogleTest source tree added to the build with
# add_subdirectory (CALSG4_GTEST_SOURCE_DIR): its targets GTest::gtest,
# GTest::gtest_main, GTest::gmock and GTest::gmock_main already exist.
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "add the GoogleTest source tree before find_package(GTest)")
endif()
