/*
 * Takes each INT 21h of the program ahead of DOS and passes it on unless a setting says otherwise.
 * Apart from Install and LargestBlock, the functions only store to or read the globals that the
 * assembly handler shares. The handler tests in a fixed order: program end, refused function,
 * memory limit, then the running count for an early end or a break, and last the device error.
 * Install has to run before the program hooks INT 23h and 24h, since it records the vectors
 * expected at the end.
 */
#include "hosts/dos/tests/dos_faults.h"

#include "hosts/dos/dos_host.h"

extern "C" {
std::uint32_t faults_old_int21 = 0;
std::uint32_t faults_expected[2] = {};  // INT 23h and 24h, as DOS's vector table holds them
// Raised only after the tests for 4Ch, a refused function and the memory limit, so calls caught
// there do not use up the n of BreakAtCall or EndAtCall.
std::uint16_t faults_calls = 0;
std::uint16_t faults_break_at = 0;
std::uint8_t faults_function = 0xFF;  // no INT 21h function has this number
std::uint16_t faults_countdown = 0;
std::uint8_t faults_flags = 0;
std::uint16_t faults_code = 0;
std::uint8_t faults_answer = 0xFF;
std::uint16_t faults_memory = 0xFFFF;
std::uint8_t faults_refused = 0xFF;
std::uint16_t faults_refusal = 0;
std::uint16_t faults_end_at = 0;
std::uint8_t faults_end_status = 0;
void faults_int21();
}

// DS may be anything on entry, so the variables are reached through CS, which is the same segment
// as the data. The failing exits use lretw $2, not iret: it drops the flags that INT pushed, so
// the caller sees the carry set here.
asm(R"(
        .section .text.faults_int21, "ax", @progbits
        .code16
        .globl faults_int21
faults_int21:
        cmpb $0x4c, %ah
        je 5f
        cmpb %cs:faults_refused, %ah    // a function this DOS does not have
        jne 3f
        movw %cs:faults_refusal, %ax
        sti
        stc
        lretw $2
3:      cmpb $0x48, %ah                 // memory beyond the limit: not enough memory
        jne 2f
        cmpw %cs:faults_memory, %bx
        jbe 2f
        movw %cs:faults_memory, %bx
        movw $8, %ax
        sti
        stc
        lretw $2
2:
        incw %cs:faults_calls
        pushw %ax
        movw %cs:faults_calls, %ax
        cmpw %cs:faults_end_at, %ax
        je 8f
        cmpw %cs:faults_break_at, %ax
        popw %ax
        jne 1f
        int $0x23                       // Ctrl-Break, seen by DOS during this call
1:      cmpb %cs:faults_function, %ah
        jne 9f
        decw %cs:faults_countdown
        jnz 9f
        movb $0xff, %cs:faults_function
        pushw %ax
        pushw %di
        movb %cs:faults_flags, %ah
        movb $2, %al                    // drive C
        movw %cs:faults_code, %di
        int $0x24
        movb %al, %cs:faults_answer
        popw %di
        popw %ax
        movw $0x83, %ax                 // fail on INT 24h
        sti
        stc
        lretw $2                        // return with the carry set

5:      pushw %ds                       // the program ends: its hooks must be gone
        pushw %ax
        xorw %ax, %ax
        movw %ax, %ds
        movw 0x8c, %ax
        cmpw %cs:faults_expected, %ax
        jne 6f
        movw 0x8e, %ax
        cmpw %cs:faults_expected + 2, %ax
        jne 6f
        movw 0x90, %ax
        cmpw %cs:faults_expected + 4, %ax
        jne 6f
        movw 0x92, %ax
        cmpw %cs:faults_expected + 6, %ax
        jne 6f
        popw %ax
        jmp 7f
6:      popw %ax
        movb $254, %al
7:      cli                             // DOS's own INT 21h back, then end through it
        pushw %ax
        movw %cs:faults_old_int21, %ax
        movw %ax, 0x84
        movw %cs:faults_old_int21 + 2, %ax
        movw %ax, 0x86
        popw %ax
        sti
        popw %ds
9:      ljmpw *%cs:faults_old_int21

8:      popw %ax                        // the program ends before this call
        pushw %ds
        xorw %ax, %ax
        movw %ax, %ds
        cli
        movw %cs:faults_old_int21, %ax
        movw %ax, 0x84
        movw %cs:faults_old_int21 + 2, %ax
        movw %ax, 0x86
        sti
        popw %ds
        movb $0x4c, %ah
        movb %cs:faults_end_status, %al
        ljmpw *%cs:faults_old_int21
        .code16gcc
)");

namespace dos_faults {

// Call it once: a second call would save this handler as the old one, and it would then jump to
// itself.
void Install() {
  faults_expected[0] = listio::dos::Vector(0x23);
  faults_expected[1] = listio::dos::Vector(0x24);
  faults_old_int21 = listio::dos::Vector(0x21);
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  listio::dos::SetVector(
      0x21, std::uint32_t{segment} << 16 |
                static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(faults_int21)));
}

void BreakAtCall(unsigned nth) {
  // The handler counts before it compares: after 10 calls, nth 4 stores 14, which the fourth call
  // from now reaches.
  faults_break_at = static_cast<std::uint16_t>(faults_calls + nth);
}

void FailCall(std::uint8_t function, unsigned nth, std::uint8_t flags, std::uint16_t code) {
  faults_countdown = static_cast<std::uint16_t>(nth);
  faults_flags = flags;
  faults_code = code;
  // Stored last, as this arms the fault; the handler puts 0xFF back when it fires, so one FailCall
  // fails one call.
  faults_function = function;
}

std::uint8_t CriticalAnswer() {
  // Only recorded: the handler fails the call with 83h whatever the answer was.
  return faults_answer;
}

void RefuseCall(std::uint8_t function, std::uint16_t code) {
  faults_refusal = code;
  faults_refused = function;
}

void EndAtCall(unsigned nth, std::uint8_t status) {
  faults_end_status = status;
  // Zero disarms it, as the count is already at least 1 when first compared.
  faults_end_at = nth ? static_cast<std::uint16_t>(faults_calls + nth) : 0;
}

void LimitMemory(std::uint16_t paragraphs) {
  faults_memory = paragraphs;
}

std::uint16_t LargestBlock() {
  listio::dos::Registers r;
  r.ax = 0x4800;
  // No DOS has this much, so the request fails with the largest size in BX; under a LimitMemory
  // limit that is the limit itself.
  r.bx = 0xFFFF;
  if (listio::dos::Call(r) == 0) {
    std::uint16_t segment = r.ax, ax = 0x4900;  // more than DOS can have: give it back
    // 49h takes the block's segment in ES, which is restored because compiled string instructions
    // rely on it.
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"(segment)
                 : "cc", "memory");
    return 0xFFFF;
  }
  return r.bx;
}

}  // namespace dos_faults
