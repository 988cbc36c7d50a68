// One guest fault per FAULT value; the process must die the way it does
// under Linux (the exit status of a signal death). It first writes a line,
// so the test also checks that output before the fault is kept.
    .set noreorder
    .set noat
    .text
    .globl __start
__start:
    li $4, 1
    la $5, msg
    li $6, 6
    li $2, 4004
    syscall
    la $8, word
    li $9, 0x7fffffff
#if FAULT == 1
    lw $10, 1($8)          // misaligned load: SIGBUS
#elif FAULT == 2
    sh $9, 3($8)           // misaligned store: SIGBUS
#elif FAULT == 3
    lui $10, 0x7000
    lw $10, 0($10)         // nothing mapped: SIGSEGV
#elif FAULT == 4
    add $10, $9, $9        // signed overflow: SIGFPE
#elif FAULT == 5
    break 0
#elif FAULT == 6
    .word 0x0000003f       // reserved SPECIAL function: SIGILL
#elif FAULT == 7
    mfc0 $10, $12          // CP0 from user mode: SIGILL
#elif FAULT == 8
    beq $0, $0, 1f
    lw $10, 2($8)          // fault in a delay slot
1:
#elif FAULT == 9
    la $10, 1f + 1
    jr $10                 // odd target (MIPS16e not modelled): fetch fault
    nop
1:
#elif FAULT == 10
    addi $10, $9, 1        // immediate overflow: SIGFPE
#elif FAULT == 11
    lwc1 $f0, 0($8)        // no FPU
#endif
    li $4, 0
    li $2, 4001
    syscall
    .data
msg: .ascii "start\n"
    .align 2
word: .word 0x11223344, 0x55667788
