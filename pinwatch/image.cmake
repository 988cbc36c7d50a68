pic32_image(pinwatch
  SOURCES pinwatch/main.cpp
  CONFIG  standard
  KEYS    pinwatch/keys.txt
  LIBS    board_core)
