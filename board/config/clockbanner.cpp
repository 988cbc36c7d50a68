// Configuration words of the images built with CONFIG clockbanner.
#include "board/devcfg.h"

PIC32_CONFIG_WORDS(board::clockbanner_config);
