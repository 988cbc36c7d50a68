# UART1 console. Interface libraries: their sources are compiled into each
# image that links them, with that image's definitions, since the divisor is
# the image's own: the image sets UART1_BRG (and BOARD_IMAGE_CONFIG, which
# lets uart1.cpp check the divisor against the image's PBCLK).
add_library(board_uart1 INTERFACE)
target_sources(board_uart1 INTERFACE ${REPO_ROOT}/board/uart1/uart1.cpp)
target_link_libraries(board_uart1 INTERFACE chip)

# The receive echo on vector 24; clockbanner has its own routine instead.
add_library(board_uart1_echo INTERFACE)
target_sources(board_uart1_echo INTERFACE ${REPO_ROOT}/board/uart1/uart1_echo.cpp)
target_link_libraries(board_uart1_echo INTERFACE chip)
