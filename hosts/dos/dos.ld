/* A DOS .COM program: code, data, stack and heap in the one 64 KB segment that DOS loads it
   into at offset 100h, behind the program segment prefix. The start-up (hosts/dos/dos_start.S)
   comes first, since DOS starts the program at its first byte. Everything between the end of
   the BSS and the stack is the heap (hosts/dos/dos_runtime.cpp). */
ENTRY(_start)

/* Bytes kept for the stack below the top of the segment; the heap never reaches into them.
   CORVANE's deepest stack, measured by painting the reserve at the start and reading it at the
   end, is 3.6 KB on the usage screen (with the heap all but empty) and 2.8 KB in a pruning
   that runs out of memory, which leaves 2 KB for the interrupts that use the program's stack.
   A test program made of a program and a little more may give its own, so that its heap is
   the program's (--defsym=__stack_reserve_given=...). */
__stack_reserve = DEFINED(__stack_reserve_given) ? __stack_reserve_given : 0x1400;
/* The smallest heap a program may be left with at link time: the 2 KB transfer buffers of
   three line files and standard output, their names and a line or two. A program of smaller
   buffers may give its own (--defsym=__heap_minimum_given=...). */
__heap_minimum = DEFINED(__heap_minimum_given) ? __heap_minimum_given : 0x3000;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
  }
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
}

ASSERT(_end + __heap_minimum + __stack_reserve <= 0x10000,
       "the program does not fit one 64 KB segment with its stack and heap")
ASSERT(SIZEOF(.ctors) == 0, "constructors in .ctors, which the start-up does not call")
