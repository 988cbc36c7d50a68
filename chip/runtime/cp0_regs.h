/* CP0 register and bit numbers for the assembly sources. */
#pragma once

#define C0_COUNT   $9
#define C0_STATUS  $12
#define C0_INTCTL  $12, 1
#define C0_CAUSE   $13
#define C0_EPC     $14
#define C0_EBASE   $15, 1
#define C0_DEPC    $24
#define C0_DESAVE  $31

/* Status */
#define ST_IE_BIT   0
#define ST_EXL_BIT  1
#define ST_IPL_BIT  10 /* 6 bits */
#define ST_NMI_BIT  19
#define ST_BEV_BIT  22
/* Cause */
#define CA_RIPL_BIT 10 /* 6 bits */
#define CA_IV       0x00800000
/* IntCtl: vector spacing field VS (bits 9:5) = 1, 32 bytes */
#define INTCTL_VS_32 0x00000020
