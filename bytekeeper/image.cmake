pic32_image(bytekeeper
  SOURCES bytekeeper/main.cpp bytekeeper/eeprom.cpp bytekeeper/i2c.cpp
  CONFIG  standard
  KEYS    bytekeeper/keys.txt
  LIBS    board_core board_segdisplay)
target_compile_definitions(bytekeeper PRIVATE BOARD_IMAGE_CONFIG=standard_config)

# The same program keeping the longest time each kind of bus wait took
# (I2C_Wait_Longest): not a product image; the end-to-end tests read the
# table to show how far the waits stay from their bound.
pic32_image(bytekeeper_waits
  SOURCES bytekeeper/main.cpp bytekeeper/eeprom.cpp bytekeeper/i2c.cpp
  CONFIG  standard
  LIBS    board_core board_segdisplay)
target_compile_definitions(bytekeeper_waits PRIVATE BOARD_IMAGE_CONFIG=standard_config BYTEKEEPER_MEASURE_WAITS)

# A test program for the primitives' and routines' edge cases
# (bytekeeper/cases.cpp): not a product image.
pic32_image(bytekeeper_cases
  SOURCES bytekeeper/cases.cpp bytekeeper/eeprom.cpp bytekeeper/i2c.cpp
  CONFIG  standard
  LIBS    board_core board_segdisplay)
target_compile_definitions(bytekeeper_cases PRIVATE BOARD_IMAGE_CONFIG=standard_config)
