// The start of a DOS .COM program. DOS enters at offset 100h with CS, DS, ES and SS all the
// program's segment, which begins with the program segment prefix, and the program's memory
// block as large as DOS could give. The code stays in that segment; the constants, the data,
// the heap and the stack are a segment of their own behind the code (hosts/dos/dos.ld), which
// becomes DS, ES and SS here. The compiled code is 32-bit code run in real mode: it addresses
// memory and the stack through full 32-bit registers, so their upper halves must be zero, and
// it calls with 32-bit return addresses (calll/retl).

        .code16
        .section .text.start, "ax", @progbits
        .globl _start
_start:
        cld
        // The block: the prefix, the code and the whole data segment. Where DOS cannot give that
        // much, the block is the largest it can be and the data segment ends at its end.
        movw $0x4a00, %ax
        movw $__data_paragraphs + 0x1000, %bx
        int $0x21                    // ES is the prefix's segment, the block's
        movl $__stack_top, %edx
        jnc 1f
        pushw %bx                    // the largest the block can be
        movw $0x4a00, %ax
        int $0x21
        popw %bx
        jc 3f
        subw $__data_paragraphs, %bx
        jbe 3f
        cmpw $0x1000, %bx
        jae 1f
        movzwl %bx, %edx
        shll $4, %edx
        andl $0xfffc, %edx

1:      movw %cs, %ax
        movw %ax, %bx                // the prefix's segment, kept below
        addw $__data_paragraphs, %ax
        movw %ax, %cs:dos_data_segment
        movw %ax, %ds
        movw %ax, %es
        movw %ax, %ss
        movl %edx, %esp              // right behind SS: no interrupt comes between them

        // The BSS is not in the file: clear it.
        movw $__bss_start, %di
        movw $__bss_end, %cx
        subw %di, %cx
        xorb %al, %al
        rep stosb
        movw %bx, dos_prefix_segment

        // The stack and the smallest heap must still fit above the data.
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

        // The data segment, where the interrupt handlers, entered with DS anything, find it.
        .globl dos_data_segment
        .balign 2
dos_data_segment:
        .word 0

        .section .bss
        .globl dos_stack_top, dos_prefix_segment
        .balign 4
dos_stack_top:
        .zero 4
dos_prefix_segment:
        .zero 2
