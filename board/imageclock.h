// The clock rates of the image being built, from its configuration words.
//
// An image that uses this header is compiled with BOARD_IMAGE_CONFIG set to
// the name of its configuration in board/devcfg.h (standard_config,
// clockbanner_config, ...), the same configuration whose words it links.
#pragma once

#include "board/devcfg.h"

#ifndef BOARD_IMAGE_CONFIG
#error "BOARD_IMAGE_CONFIG must name the image's configuration (e.g. standard_config)"
#endif

namespace board {

constexpr uint32_t SYSCLK_HZ = sysclk_hz(BOARD_IMAGE_CONFIG, CRYSTAL_HZ);
constexpr uint32_t PBCLK_HZ = pbclk_hz(BOARD_IMAGE_CONFIG, CRYSTAL_HZ);

}  // namespace board
