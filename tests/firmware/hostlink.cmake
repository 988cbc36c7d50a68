# hostlink: its pure logic (descriptors, the device core and the CDC-ACM
# function against a fake controller driver, the reading's text, the key's debouncing) compiled for
# the host from the image's own sources, and the image checks.
add_executable(test_hostlink_logic ${CMAKE_CURRENT_SOURCE_DIR}/test_hostlink_logic.cpp
               ${CMAKE_SOURCE_DIR}/usb/usb_device.cpp ${CMAKE_SOURCE_DIR}/usb/usb_descriptors.cpp
               ${CMAKE_SOURCE_DIR}/usb/usb_function_cdc.cpp
               ${CMAKE_SOURCE_DIR}/hostlink/templogic.cpp ${CMAKE_SOURCE_DIR}/thermoscope/tempview.cpp)
target_include_directories(test_hostlink_logic PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_hostlink_logic PRIVATE USB_HOST_TEST)
target_link_libraries(test_hostlink_logic PRIVATE GTest::gtest_main)
gtest_discover_tests(test_hostlink_logic)

firmware_image_tests(hostlink
  CONFIG  FFF878D8,FF60CE5B,7FFFFFF6
  VECTORS 45=_USB1Interrupt)
