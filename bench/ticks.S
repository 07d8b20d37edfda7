# TICKS.COM [I] [LABEL]: prints "LABEL TTTTTTTTCCCC" and a line end on standard output, where
# TTTTTTTT is the BIOS tick count at 0040:006C and CCCC the PIT channel 0 clocks (1,193,182 a
# second) elapsed since that tick, both in hex: 65,536 clocks make a tick, so the two together
# are one count of the emulated timer with a resolution of 0.84 us. With I as the first letter
# of its arguments it first sets channel 0 to mode 2 (rate generator, count 65,536: the same
# 18.2 Hz as the BIOS's mode 3), where the count falls by one a clock over the whole period;
# in mode 3 it falls by two twice a period and cannot tell the halves apart.
# A wrap of the count whose interrupt is still waiting (interrupts are off while the count is
# latched) is found in the PIC's request register and counted as the tick it is.
# Build: as --32 -o ticks.o ticks.S && ld -m elf_i386 -T com.ld -o TICKS.COM ticks.o
        .code16
        .text
        .globl _start
_start:
        cld
        mov     $0x81, %si
        mov     $out, %di
1:      lodsb                           # skip the blanks of the command tail
        cmp     $' ', %al
        je      1b
        cmp     $'I', %al
        jne     3f
        cli
        mov     $0x34, %al              # channel 0, low then high byte, mode 2, binary
        out     %al, $0x43
        xor     %al, %al
        out     %al, $0x40
        out     %al, $0x40
        sti
        mov     $'I', %al
3:      cmp     $' ', %al               # the label: the tail up to its first blank or CR
        jbe     4f
        stosb
        lodsb
        jmp     3b
4:      mov     $' ', %al
        stosb
        mov     $0x40, %ax
        mov     %ax, %es
        cli
        xor     %al, %al                # latch channel 0's count
        out     %al, $0x43
        in      $0x40, %al
        mov     %al, %cl
        in      $0x40, %al
        mov     %al, %ch
        mov     $0x0a, %al              # OCW3: the next read of 20h is the request register
        out     %al, $0x20
        in      $0x20, %al
        mov     %es:0x6c, %ebx
        sti
        neg     %cx                     # clocks since the tick (the count falls from 65,536)
        test    $1, %al                 # IRQ 0 waiting: the count has wrapped, the tick not
        jz      5f                      # yet been counted
        cmp     $0x8000, %cx
        jae     5f
        inc     %ebx
5:      push    %ds
        pop     %es
        mov     $8, %dx                 # the tick count, eight hex digits
6:      rol     $4, %ebx
        mov     %bl, %al
        call    hex
        dec     %dx
        jnz     6b
        mov     $4, %dx                 # the clocks, four
7:      rol     $4, %cx
        mov     %cl, %al
        call    hex
        dec     %dx
        jnz     7b
        mov     $0x0a0d, %ax
        stosw
        mov     %di, %cx
        sub     $out, %cx
        mov     $0x40, %ah
        mov     $1, %bx
        mov     $out, %dx
        int     $0x21
        mov     $0x4c00, %ax
        int     $0x21
hex:    and     $0x0f, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     8f
        add     $'A' - '9' - 1, %al
8:      stosb
        ret
        .bss
out:    .fill   160
