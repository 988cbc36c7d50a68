pic32_image(clockbanner
  SOURCES clockbanner/main.cpp
  CONFIG  clockbanner
  KEYS    clockbanner/keys.txt
  LIBS    board_core board_uart1)
target_compile_definitions(clockbanner PRIVATE BOARD_IMAGE_CONFIG=clockbanner_config UART1_BRG=259)
