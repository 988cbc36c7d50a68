pic32_image(glassdigits
  SOURCES glassdigits/main.cpp glassdigits/ht1621.cpp glassdigits/countview.cpp
  CONFIG  standard
  LIBS    board_core)
target_compile_definitions(glassdigits PRIVATE BOARD_IMAGE_CONFIG=standard_config)
