// Configuration words of the images built with CONFIG textpanel.
#include "board/devcfg.h"

PIC32_CONFIG_WORDS(board::textpanel_config);
