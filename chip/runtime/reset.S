/*
 * Reset entry and the vectors that are fixed in boot flash (KSEG1).
 *
 *   0xBFC00000  reset, soft reset and NMI
 *   0xBFC00380  general exception while Status.BEV = 1 (start-up only)
 *   0xBFC00400  interrupt while Status.BEV = 1 (never enabled)
 *   0xBFC00480  EJTAG debug exception without a probe
 *
 * This code runs uncached from KSEG1; everything else lives in KSEG0. A jal
 * from here would stay in the KSEG1 region, so KSEG0 is reached with la/jr.
 */
#include "cp0_regs.h"

    .set    noreorder
    .set    noat
    .section .reset, "ax", @progbits

    .globl  _reset
    .type   _reset, @function
_reset:
    /* An NMI arrives here too, with Status.NMI set. It returns at once.
     * Only k0 is used on this path: the interrupt entry keeps its state in k1
     * until it has saved registers, so an NMI inside it leaves it intact. */
    mfc0    $k0, C0_STATUS
    ext     $k0, $k0, ST_NMI_BIT, 1
    bnez    $k0, nmi_return
    nop
    la      $k0, _startup
    jr      $k0
    nop

nmi_return:
    /* The NMI set BEV and ERL. Clear NMI and BEV (exceptions and interrupts
     * go through EBase again); eret with ERL set resumes at ErrorEPC. */
    mfc0    $k0, C0_STATUS
    ins     $k0, $zero, ST_NMI_BIT, 1
    ins     $k0, $zero, ST_BEV_BIT, 1
    mtc0    $k0, C0_STATUS
    ehb
    eret
    .size   _reset, . - _reset

    .org    0x380
bev_general_exception:
    la      $k0, _general_exception
    jr      $k0
    nop

    .org    0x400
bev_interrupt:
    la      $k0, _general_exception
    jr      $k0
    nop

    .org    0x480
    /* Debug exception with no probe attached: the only source is the sdbbp of
     * the exception handlers. Step over it and return, so the handler goes
     * on into its endless loop. With a probe, the probe's handler runs instead. */
ejtag_debug_exception:
    mtc0    $k0, C0_DESAVE
    mfc0    $k0, C0_DEPC
    addiu   $k0, $k0, 4
    mtc0    $k0, C0_DEPC
    ehb
    mfc0    $k0, C0_DESAVE
    deret
