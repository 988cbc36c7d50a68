// Configuration words of the images built with CONFIG standard.
#include "board/devcfg.h"

PIC32_CONFIG_WORDS(board::standard_config);
