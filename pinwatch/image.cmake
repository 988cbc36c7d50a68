pic32_image(pinwatch
  SOURCES pinwatch/main.cpp
  CONFIG  standard
  LIBS    board_core)
