/*
 * Memory map of the PIC32MX795F512L for the images.
 *
 * Every output section has a virtual address (where the code runs) and a
 * physical load address (where the programmer writes it): the HEX file holds
 * physical addresses only, inside program flash and boot flash.
 *
 *   0xBFC00000  boot flash, KSEG1: reset and boot-time vectors (reset.S)
 *   0x9FC01000  boot flash, KSEG0: exception base and interrupt vectors
 *   0xBFC02000  boot flash kept free for the debug executive
 *   0xBFC02FF0  configuration words DEVCFG3..DEVCFG0
 *   0x9D000000  program flash, KSEG0: code, constants, initial values
 *   0x80000000  data RAM, KSEG0: data, bss, stack (top 0x80020000); no heap
 */
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  boot_reset      (rx) : ORIGIN = 0xBFC00000, LENGTH = 0x1000
  boot_reset_load (r)  : ORIGIN = 0x1FC00000, LENGTH = 0x1000
  boot_vectors    (rx) : ORIGIN = 0x9FC01000, LENGTH = 0x1000
  boot_vectors_load (r): ORIGIN = 0x1FC01000, LENGTH = 0x1000
  config          (r)  : ORIGIN = 0xBFC02FF0, LENGTH = 0x10
  config_load     (r)  : ORIGIN = 0x1FC02FF0, LENGTH = 0x10
  program         (rx) : ORIGIN = 0x9D000000, LENGTH = 512K
  program_load    (r)  : ORIGIN = 0x1D000000, LENGTH = 512K
  ram             (rw) : ORIGIN = 0x80000000, LENGTH = 128K
}

MIN_STACK_SIZE = 1024;

SECTIONS
{
  .reset : { KEEP(*(.reset)) } > boot_reset AT > boot_reset_load

  .ebase : { KEEP(*(.ebase)) } > boot_vectors AT > boot_vectors_load

  .text : {
    *(.text._startup)
    *(.text .text.*)
  } > program AT > program_load

  .rodata : {
    *(.rodata .rodata.*)
  } > program AT > program_load

  .init_array : ALIGN(4) {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > program AT > program_load

  .data : ALIGN(4) {
    _data_start = .;
    *(.data .data.*)
    *(.sdata .sdata.*)
    *(.got)
    . = ALIGN(4);
    _data_end = .;
  } > ram AT > program_load
  _data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4) {
    _bss_start = .;
    *(.bss .bss.*)
    *(.sbss .sbss.*)
    *(COMMON)
    . = ALIGN(4);
    _bss_end = .;
  } > ram

  .config_words : { KEEP(*(.config_words)) } > config AT > config_load

  _stack_top = ORIGIN(ram) + LENGTH(ram);

  /* Debug information (not loaded). */
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_frame 0 : { *(.debug_frame) }
  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.mdebug*)
    *(.gnu.attributes) *(.eh_frame) *(.note.GNU-stack)
  }
}

ASSERT(_ebase == 0x9FC01000, "exception base must be at 0x9FC01000")
ASSERT(SIZEOF(.ebase) <= 0x1000, "exception area overflows 0x9FC01000..0x9FC01FFF")
ASSERT(SIZEOF(.config_words) == 16, "an image must carry exactly one set of configuration words")
ASSERT(_stack_top - _bss_end >= MIN_STACK_SIZE, "less than 1 KB of RAM left for the stack")
