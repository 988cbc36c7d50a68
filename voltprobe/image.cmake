pic32_image(voltprobe
  SOURCES voltprobe/main.cpp voltprobe/adc.cpp
  CONFIG  standard
  KEYS    voltprobe/keys.txt
  LIBS    board_core board_segdisplay board_uart1 board_uart1_echo)
target_compile_definitions(voltprobe PRIVATE BOARD_IMAGE_CONFIG=standard_config UART1_BRG=64)
