pic32_image(thermoscope
  SOURCES thermoscope/main.cpp thermoscope/ds18b20.cpp thermoscope/onewire.cpp thermoscope/tempview.cpp
  CONFIG  standard
  LIBS    board_core board_segdisplay board_uart1 board_uart1_echo)
target_compile_definitions(thermoscope PRIVATE BOARD_IMAGE_CONFIG=standard_config UART1_BRG=64)
