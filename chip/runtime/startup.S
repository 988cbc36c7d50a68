/*
 * Cold start, reached from the reset vector in KSEG0 program flash.
 *
 * Sets the stack pointer to the top of data RAM, moves the exception base to
 * boot flash with 32-byte vector spacing, leaves the boot state (BEV, ERL),
 * initialises the globals (_crt_init) and calls main. Interrupts stay off:
 * the image turns them on with INTEnableSystemMultiVectoredInt.
 * CHECON, BMXCON and Config.K0 keep their reset values.
 */
#include "cp0_regs.h"

    .set    noreorder
    .section .text._startup, "ax", @progbits

    .globl  _startup
    .type   _startup, @function
_startup:
    la      $sp, _stack_top
    la      $gp, _gp

    /* EBase may only change while BEV = 1 (it is 1 after reset). */
    mfc0    $t0, C0_STATUS
    lui     $t1, (1 << (ST_BEV_BIT - 16))
    or      $t0, $t0, $t1
    mtc0    $t0, C0_STATUS
    ehb
    la      $t1, _ebase
    mtc0    $t1, C0_EBASE
    li      $t1, INTCTL_VS_32
    mtc0    $t1, C0_INTCTL
    mfc0    $t1, C0_CAUSE
    li      $t2, CA_IV
    or      $t1, $t1, $t2
    mtc0    $t1, C0_CAUSE
    ehb

    /* BEV = 0: vectors through EBase. ERL = EXL = IE = 0, IPL = 0, kernel mode. */
    ins     $t0, $zero, ST_BEV_BIT, 1
    ins     $t0, $zero, ST_IPL_BIT, 6
    ins     $t0, $zero, 0, 5
    mtc0    $t0, C0_STATUS
    ehb

    jal     _crt_init
    nop
    jal     main
    nop
1:  b       1b
    nop
    .size   _startup, . - _startup
