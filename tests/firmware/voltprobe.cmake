firmware_image_tests(voltprobe
  CONFIG  FFF9FFD8,FF7FEDFB,7FFFFFF7
  VECTORS 4=_T1Interrupt 24=_UART1Interrupt
  DELAY)
