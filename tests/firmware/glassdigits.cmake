# glassdigits: its digit logic compiled for the host from the image's own
# source, and the image checks (no interrupt handlers).
add_executable(test_glassdigits_logic ${CMAKE_CURRENT_SOURCE_DIR}/test_countview.cpp
               ${CMAKE_SOURCE_DIR}/glassdigits/countview.cpp)
target_include_directories(test_glassdigits_logic PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(test_glassdigits_logic PRIVATE GTest::gtest_main)
gtest_discover_tests(test_glassdigits_logic)

firmware_image_tests(glassdigits
  CONFIG  FFF9FFD8,FF7FEDFB,7FFFFFF7
  DELAY)
