pic32_image(thermoscope
  SOURCES thermoscope/main.cpp thermoscope/ds18b20.cpp thermoscope/onewire.cpp thermoscope/tempview.cpp
  CONFIG  standard
  LIBS    board_core board_segdisplay board_uart1 board_uart1_echo
  KEYS    thermoscope/keys.txt)
target_compile_definitions(thermoscope PRIVATE BOARD_IMAGE_CONFIG=standard_config UART1_BRG=64)

# The same program at 80 MHz SYSCLK / 40 MHz PBCLK (clockbanner's words): not
# a product image, but the end-to-end tests run it to show that the one-wire
# driver keeps the sensor's timing at the clock the USB image runs at.
pic32_image(thermoscope_80mhz
  SOURCES thermoscope/main.cpp thermoscope/ds18b20.cpp thermoscope/onewire.cpp thermoscope/tempview.cpp
  CONFIG  clockbanner
  LIBS    board_core board_segdisplay board_uart1 board_uart1_echo
  KEYS    thermoscope/keys.txt)
target_compile_definitions(thermoscope_80mhz PRIVATE BOARD_IMAGE_CONFIG=clockbanner_config UART1_BRG=259)
