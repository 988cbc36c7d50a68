pic32_image(keypoll
  SOURCES keypoll/main.cpp
  CONFIG  standard
  LIBS    board_core)
