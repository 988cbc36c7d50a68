/*
 * The exception base area in boot flash (KSEG0), EBase = 0x9FC01000:
 *
 *   EBase + 0x180          general exception
 *   EBase + 0x200 + 32*v   interrupt vector v, v = 0..63
 *   EBase + 0xA00          common interrupt entry and exit, default handler
 *
 * Each vector slot loads its handler's address into k1 and jumps to the
 * common entry. __vector_handler_<v> is a weak alias of _DefaultInterrupt;
 * ISR_VECTOR (chip/isr.h) defines it for a real handler.
 */
#include "cp0_regs.h"

    .set    noreorder
    .set    noat
    .section .ebase, "ax", @progbits

    .globl  _ebase
_ebase:

    .org    0x180
    .globl  _general_exception
    .type   _general_exception, @function
_general_exception:
    /* Bus or address error, reserved instruction...: stop here. Without a
     * debug probe the breakpoint is stepped over (reset.S) into the loop. */
    sdbbp
1:  b       1b
    nop
    .size   _general_exception, . - _general_exception

    .macro  vector_slot n
    .weak   __vector_handler_\n
    .set    __vector_handler_\n, _DefaultInterrupt
    .org    0x200 + \n * 32
__vector_\n:
    lui     $k1, %hi(__vector_handler_\n)
    j       __isr_common
    addiu   $k1, $k1, %lo(__vector_handler_\n)
    .endm

    vector_slot 0
    vector_slot 1
    vector_slot 2
    vector_slot 3
    vector_slot 4
    vector_slot 5
    vector_slot 6
    vector_slot 7
    vector_slot 8
    vector_slot 9
    vector_slot 10
    vector_slot 11
    vector_slot 12
    vector_slot 13
    vector_slot 14
    vector_slot 15
    vector_slot 16
    vector_slot 17
    vector_slot 18
    vector_slot 19
    vector_slot 20
    vector_slot 21
    vector_slot 22
    vector_slot 23
    vector_slot 24
    vector_slot 25
    vector_slot 26
    vector_slot 27
    vector_slot 28
    vector_slot 29
    vector_slot 30
    vector_slot 31
    vector_slot 32
    vector_slot 33
    vector_slot 34
    vector_slot 35
    vector_slot 36
    vector_slot 37
    vector_slot 38
    vector_slot 39
    vector_slot 40
    vector_slot 41
    vector_slot 42
    vector_slot 43
    vector_slot 44
    vector_slot 45
    vector_slot 46
    vector_slot 47
    vector_slot 48
    vector_slot 49
    vector_slot 50
    vector_slot 51
    vector_slot 52
    vector_slot 53
    vector_slot 54
    vector_slot 55
    vector_slot 56
    vector_slot 57
    vector_slot 58
    vector_slot 59
    vector_slot 60
    vector_slot 61
    vector_slot 62
    vector_slot 63

    .org    0xA00
/*
 * Common interrupt entry. On arrival: EXL = 1 (interrupts blocked), k1 = the
 * handler. The frame holds the o32 argument area (16 bytes) for the call,
 * then the caller-saved registers, HI/LO, EPC, Status and the handler.
 */
#define FRAME       112
#define F_AT        16
#define F_V0        20
#define F_V1        24
#define F_A0        28
#define F_A1        32
#define F_A2        36
#define F_A3        40
#define F_T0        44
#define F_T1        48
#define F_T2        52
#define F_T3        56
#define F_T4        60
#define F_T5        64
#define F_T6        68
#define F_T7        72
#define F_T8        76
#define F_T9        80
#define F_RA        84
#define F_HI        88
#define F_LO        92
#define F_EPC       96
#define F_STATUS    100
#define F_HANDLER   104

    .globl  __isr_common
    .type   __isr_common, @function
__isr_common:
    addiu   $sp, $sp, -FRAME
    sw      $k1, F_HANDLER($sp)
    sw      $at, F_AT($sp)
    sw      $v0, F_V0($sp)
    sw      $v1, F_V1($sp)
    sw      $a0, F_A0($sp)
    sw      $a1, F_A1($sp)
    sw      $a2, F_A2($sp)
    sw      $a3, F_A3($sp)
    sw      $t0, F_T0($sp)
    sw      $t1, F_T1($sp)
    sw      $t2, F_T2($sp)
    sw      $t3, F_T3($sp)
    sw      $t4, F_T4($sp)
    sw      $t5, F_T5($sp)
    sw      $t6, F_T6($sp)
    sw      $t7, F_T7($sp)
    sw      $t8, F_T8($sp)
    sw      $t9, F_T9($sp)
    sw      $ra, F_RA($sp)
    mfhi    $t0
    mflo    $t1
    sw      $t0, F_HI($sp)
    sw      $t1, F_LO($sp)
    mfc0    $t0, C0_EPC
    mfc0    $t1, C0_STATUS
    sw      $t0, F_EPC($sp)
    sw      $t1, F_STATUS($sp)

    /* Run at the level of the request (Cause.RIPL -> Status.IPL), then
     * clear EXL: requests of a higher level may now preempt the handler. */
    mfc0    $t0, C0_CAUSE
    ext     $t0, $t0, CA_RIPL_BIT, 6
    ins     $t1, $t0, ST_IPL_BIT, 6
    ins     $t1, $zero, ST_EXL_BIT, 1
    mtc0    $t1, C0_STATUS
    ehb

    lw      $t9, F_HANDLER($sp)
    jalr    $t9
    nop

    /* Interrupts off; the saved Status brings back EXL = 1 and the old IPL. */
    di
    ehb
    lw      $t0, F_EPC($sp)
    lw      $t1, F_STATUS($sp)
    mtc0    $t0, C0_EPC
    mtc0    $t1, C0_STATUS
    lw      $t0, F_HI($sp)
    lw      $t1, F_LO($sp)
    mthi    $t0
    mtlo    $t1
    lw      $at, F_AT($sp)
    lw      $v0, F_V0($sp)
    lw      $v1, F_V1($sp)
    lw      $a0, F_A0($sp)
    lw      $a1, F_A1($sp)
    lw      $a2, F_A2($sp)
    lw      $a3, F_A3($sp)
    lw      $t0, F_T0($sp)
    lw      $t1, F_T1($sp)
    lw      $t2, F_T2($sp)
    lw      $t3, F_T3($sp)
    lw      $t4, F_T4($sp)
    lw      $t5, F_T5($sp)
    lw      $t6, F_T6($sp)
    lw      $t7, F_T7($sp)
    lw      $t8, F_T8($sp)
    lw      $t9, F_T9($sp)
    lw      $ra, F_RA($sp)
    addiu   $sp, $sp, FRAME
    ehb
    eret
    .size   __isr_common, . - __isr_common

/*
 * Handler of every vector that has none: an enabled source without a handler
 * is a programming error. Like the general exception, it stops the program:
 * interrupts off, software breakpoint, endless loop.
 */
    .globl  _DefaultInterrupt
    .type   _DefaultInterrupt, @function
_DefaultInterrupt:
    di
    ehb
    sdbbp
1:  b       1b
    nop
    .size   _DefaultInterrupt, . - _DefaultInterrupt
