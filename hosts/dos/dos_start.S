// The start of a DOS .COM program. DOS enters at offset 100h with CS, DS, ES and SS all the
// program's segment and SP at the top of the memory it gave (FFFEh when it gave 64 KB). The
// compiled code is 32-bit code run in real mode: it addresses memory and the stack through
// full 32-bit registers, so their upper halves must be zero, and it calls with 32-bit return
// addresses (calll/retl).

        .code16
        .section .text.start, "ax", @progbits
        .globl _start
_start:
        cld
        movw %sp, %ax
        andw $0xfffc, %ax
        movzwl %ax, %esp

        // The BSS is not in the file: clear it.
        movw $__bss_start, %di
        movw $__bss_end, %cx
        subw %di, %cx
        xorb %al, %al
        rep stosb

        // DOS loads a .COM into less than 64 KB when no more is free; the stack and the
        // smallest heap must still fit above the program.
        movl %esp, dos_stack_top
        movl %esp, %eax
        subl $__stack_reserve, %eax
        jb 3f
        subl $__heap_minimum, %eax
        jb 3f
        cmpl $_end, %eax
        jb 3f

        // Constructors of statics, in the order of the table.
        movw $__init_array_start, %si
1:      cmpw $__init_array_end, %si
        jae 2f
        calll *(%si)
        addw $4, %si
        jmp 1b

        // main(0, 0): the arguments are read from the PSP's command tail instead.
2:      pushl $0
        pushl $0
        calll main
        movb $0x4c, %ah
        int $0x21

3:      movw $0x4c08, %ax  // not enough memory
        int $0x21

        .section .bss
        .globl dos_stack_top
        .balign 4
dos_stack_top:
        .zero 4
