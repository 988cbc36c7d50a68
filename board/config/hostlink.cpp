// Configuration words of the images built with CONFIG hostlink.
#include "board/devcfg.h"

PIC32_CONFIG_WORDS(board::hostlink_config);
