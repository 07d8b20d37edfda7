/* A DOS .COM program in two segments: DOS loads the file at offset 100h of the program's
   segment, behind the program segment prefix, and that segment is the code's (CS). The
   constants, the data, the BSS, the heap and the stack are a second segment of their own (DS,
   ES and SS), which starts at the first paragraph behind the code: in the file the constants
   and the data follow the code, at offsets 10h and up of that segment (offset 0 is left out, so
   that no object is at the null pointer's address). The start-up (hosts/dos/dos_start.S) comes
   first, since DOS starts the program at its first byte, and sets the data segment up. Everything
   between the end of the BSS and the stack is the heap (hosts/dos/dos_runtime.cpp). */
ENTRY(_start)

/* Bytes kept for the stack below the top of the data segment; the heap never reaches into them.
   CORVANE's deepest stack, measured by painting the reserve at the start and reading it at the
   end, is 3.6 KB on the usage screen (with the heap all but empty) and 2.8 KB in a pruning
   that runs out of memory, which leaves 2 KB for the interrupts that use the program's stack.
   A program may give its own (--defsym=__stack_reserve_given=...). */
__stack_reserve = DEFINED(__stack_reserve_given) ? __stack_reserve_given : 0x1400;
/* The smallest heap a program may be left with at link time: the 4 KB transfer buffers of the
   list and the pruned list, Corvane.Dat's 2 KB, standard output's, their names and a line of
   16 KB, which is put together in the heap with room for twice its file's buffer and then
   doubled (8 KB and 16 KB at once). CORVANE needs about 34 KB for it. A program may give its
   own (--defsym=__heap_minimum_given=...). */
__heap_minimum = DEFINED(__heap_minimum_given) ? __heap_minimum_given : 0x9000;
/* The highest stack pointer: the 16-bit stack of real mode wraps at 64 KB, and the compiled
   code addresses the stack with the whole ESP, so it stays a dword below the top. */
__stack_top = 0xFFFC;
/* The data segment's first offset that is the program's. */
__data_start = 0x10;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  __code_end = .;
  /* Where the data segment's bytes start in the file (as an offset of the code segment) and
     that segment's distance from the code's in paragraphs. */
  __data_file = ABSOLUTE(ALIGN(__code_end, 16));
  __data_paragraphs = (__data_file - __data_start) / 16;

  .rodata __data_start : AT(__data_file) {
    *(.rodata .rodata.*)
  }
  .data : AT(__data_file + ADDR(.data) - __data_start) {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
  }
  __data_end = ABSOLUTE(.);
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  _end = .;

  /* The programs end through DOS, never by returning: destructors of statics never run. */
  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .comment .note .note.* .fini_array .fini_array.* .dtors .dtors.*)
  }
  /* Constructors only ever come in .init_array; an old-style table would be left uncalled. */
  .ctors (NOLOAD) : { *(.ctors .ctors.*) }
  /* The symbols, for the map and the debugger; not in the program. */
  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }
}

/* The file: DOS loads a .COM program of at most 65,280 bytes (FF00h), the code segment less the
   prefix. */
ASSERT(__data_file + (__data_end - __data_start) <= 0x10000,
       "the program file is larger than DOS loads as a .COM program")
ASSERT(_end + __heap_minimum + __stack_reserve <= __stack_top,
       "the program's data does not fit one 64 KB segment with its stack and heap")
ASSERT(SIZEOF(.ctors) == 0, "constructors in .ctors, which the start-up does not call")
