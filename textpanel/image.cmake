# textpanel: no board library; only its configuration words (FRC, watchdog off).
pic32_image(textpanel
  SOURCES textpanel/main.cpp
  CONFIG  textpanel)
target_compile_definitions(textpanel PRIVATE BOARD_IMAGE_CONFIG=textpanel_config)
