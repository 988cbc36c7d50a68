# sectorlab: SPI2 and the SD card. The SD routines pace the programming-busy
# bound with the core timer, so they are compiled with the image's clocks.
pic32_image(sectorlab
  SOURCES sectorlab/main.cpp sectorlab/spi.cpp sectorlab/sdcard.cpp
  CONFIG  standard
  KEYS    sectorlab/keys.txt
  LIBS    board_core board_segdisplay)
target_compile_definitions(sectorlab PRIVATE BOARD_IMAGE_CONFIG=standard_config)

# Not a product image: sectorlab with the SPI_WriteByte that reads SPI2BUF on
# SPI2TXIF alone; the end-to-end tests run it to show the card test fails so.
pic32_image(sectorlab_spi_txif
  SOURCES sectorlab/main.cpp tests/firmware/sectorlab_spi_txif.cpp sectorlab/sdcard.cpp
  CONFIG  standard
  LIBS    board_core board_segdisplay)
target_compile_definitions(sectorlab_spi_txif PRIVATE BOARD_IMAGE_CONFIG=standard_config)
