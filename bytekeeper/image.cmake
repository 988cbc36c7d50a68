pic32_image(bytekeeper
  SOURCES bytekeeper/main.cpp bytekeeper/eeprom.cpp bytekeeper/i2c.cpp
  CONFIG  standard
  LIBS    board_core board_segdisplay)
target_compile_definitions(bytekeeper PRIVATE BOARD_IMAGE_CONFIG=standard_config)
