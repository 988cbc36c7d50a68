pic32_image(glassdigits
  SOURCES glassdigits/main.cpp glassdigits/ht1621.cpp glassdigits/countview.cpp
  CONFIG  standard
  KEYS    glassdigits/keys.txt
  LIBS    board_core)
target_compile_definitions(glassdigits PRIVATE BOARD_IMAGE_CONFIG=standard_config)

# The same program at 80 MHz SYSCLK (clockbanner's words): not a product
# image; the end-to-end tests run it to show that the HT1621 phases keep
# their minimums when the instructions between the edges take half as long.
pic32_image(glassdigits_80mhz
  SOURCES glassdigits/main.cpp glassdigits/ht1621.cpp glassdigits/countview.cpp
  CONFIG  clockbanner
  LIBS    board_core)
target_compile_definitions(glassdigits_80mhz PRIVATE BOARD_IMAGE_CONFIG=clockbanner_config)
