# clockbanner (its own words: 80 MHz / 40 MHz), pinwatch and keypoll
# (the standard words).
firmware_image_tests(clockbanner
  CONFIG  FFF8FFD8,FF7FDDFB,7FFFFFF7
  VECTORS 24=_UART1Interrupt
  DELAY)
firmware_image_tests(pinwatch
  CONFIG  FFF9FFD8,FF7FEDFB,7FFFFFF7
  VECTORS 26=_CNInterrupt
  DELAY)
firmware_image_tests(keypoll
  CONFIG  FFF9FFD8,FF7FEDFB,7FFFFFF7
  DELAY)
