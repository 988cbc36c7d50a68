include(${REPO_ROOT}/usb/usb.cmake)

# hostlink: the USB CDC serial port with the temperature module (the DS18B20
# through thermoscope's one-wire driver, at 80 MHz).
pic32_image(hostlink
  SOURCES hostlink/main.cpp hostlink/Temperature.cpp hostlink/templogic.cpp
          thermoscope/ds18b20.cpp thermoscope/onewire.cpp thermoscope/tempview.cpp
  CONFIG  hostlink
  KEYS    hostlink/keys.txt
  LIBS    usb_device)
target_compile_definitions(hostlink PRIVATE BOARD_IMAGE_CONFIG=hostlink_config)
