# textpanel: no board library; only its configuration words (FRC, watchdog off).
pic32_image(textpanel
  SOURCES textpanel/main.cpp
  CONFIG  textpanel
  KEYS    textpanel/keys.txt)
target_compile_definitions(textpanel PRIVATE BOARD_IMAGE_CONFIG=textpanel_config)

# The same program with an empty first text: not a product image; the
# end-to-end tests run it to show that an empty string sends nothing.
pic32_image(textpanel_empty
  SOURCES textpanel/main.cpp
  CONFIG  textpanel)
target_compile_definitions(textpanel_empty PRIVATE BOARD_IMAGE_CONFIG=textpanel_config TEXTPANEL_WEB="")
