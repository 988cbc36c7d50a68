# bytekeeper: the image checks (configuration words, vector slots, the delay loop).
firmware_image_tests(bytekeeper
  CONFIG  FFF9FFD8,FF7FEDFB,7FFFFFF7
  VECTORS 4=_T1Interrupt
  DELAY)
