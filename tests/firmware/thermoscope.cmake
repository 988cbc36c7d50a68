# thermoscope: its pure reading logic compiled for the host from the image's
# own source, and the image checks.
add_executable(test_thermoscope_logic ${CMAKE_CURRENT_SOURCE_DIR}/test_tempview.cpp
               ${CMAKE_SOURCE_DIR}/thermoscope/tempview.cpp)
target_include_directories(test_thermoscope_logic PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(test_thermoscope_logic PRIVATE GTest::gtest_main)
gtest_discover_tests(test_thermoscope_logic)

firmware_image_tests(thermoscope
  CONFIG  FFF9FFD8,FF7FEDFB,7FFFFFF7
  VECTORS 4=_T1Interrupt 24=_UART1Interrupt
  DELAY)
