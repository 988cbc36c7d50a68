# The USB device stack: device core, CDC-ACM function, descriptors, and the
# controller driver of the PIC32MX USB module.
add_library(usb_device STATIC
  ${REPO_ROOT}/usb/usb_device.cpp
  ${REPO_ROOT}/usb/usb_descriptors.cpp
  ${REPO_ROOT}/usb/usb_function_cdc.cpp
  ${REPO_ROOT}/usb/usb_dcd_pic32.cpp
  ${REPO_ROOT}/usb/usb_mem.cpp)
set_source_files_properties(${REPO_ROOT}/usb/usb_mem.cpp PROPERTIES COMPILE_OPTIONS -fno-builtin)
target_link_libraries(usb_device PUBLIC chip)
