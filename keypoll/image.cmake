pic32_image(keypoll
  SOURCES keypoll/main.cpp
  CONFIG  standard
  KEYS    keypoll/keys.txt
  LIBS    board_core)
