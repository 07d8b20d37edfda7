/*
 * Puts a handler in front of DOS's INT 21h that makes chosen calls go wrong: Ctrl-Break, a device
 * error, a refusal, a memory limit or an early end. The functions at the end mostly store settings
 * in globals, which the handler reads at each call before it answers the call itself or jumps on
 * to DOS. Install has to run before the host sets its hooks, because a program ending through 4Ch
 * has its INT 23h and 24h vectors compared with those Install found, and a difference turns the
 * exit status into 254.
 */
#include "hosts/dos/tests/dos_faults.h"

#include "hosts/dos/dos_host.h"

extern "C" {
std::uint32_t faults_old_int21 = 0;
std::uint32_t faults_expected[2] = {};  // INT 23h and 24h, as DOS's vector table holds them
// Counts only calls that pass the 4Ch, refusal and memory tests. It is raised before it is
// compared, so the first such call is number 1.
std::uint16_t faults_calls = 0;
std::uint16_t faults_break_at = 0;
// The handler sets this back to FFh when the failure fires, so one FailCall fails one call.
std::uint8_t faults_function = 0xFF;  // no INT 21h function has this number
std::uint16_t faults_countdown = 0;
std::uint8_t faults_flags = 0;
std::uint16_t faults_code = 0;
std::uint8_t faults_answer = 0xFF;
// In paragraphs of 16 bytes: 1000h lets 48h allocate up to 64 KB. At FFFFh no request is above the
// limit.
std::uint16_t faults_memory = 0xFFFF;
std::uint8_t faults_refused = 0xFF;
std::uint16_t faults_refusal = 0;
std::uint16_t faults_end_at = 0;
std::uint8_t faults_end_status = 0;
void faults_int21();
}

// The handler is entered from the program's calls and from DOS's, with DS anything: it reaches
// its settings through the program's data segment, which the start-up keeps in the code segment
// (dos_data_segment), and DOS's INT 21h through a copy of its address in the code segment.
asm(R"(
        .section .text.faults_int21, "ax", @progbits
        .code16
        .globl faults_int21
faults_int21:
        pushw %ds
        movw %cs:dos_data_segment, %ds
        cmpb $0x4c, %ah
        je 5f
        cmpb faults_refused, %ah        // a function this DOS does not have
        jne 3f
        movw faults_refusal, %ax
        popw %ds
        sti
        stc
        lretw $2
3:      cmpb $0x48, %ah                 // memory beyond the limit: not enough memory
        jne 2f
        cmpw faults_memory, %bx
        jbe 2f
        movw faults_memory, %bx
        movw $8, %ax
        popw %ds
        sti
        stc
        lretw $2
2:
        incw faults_calls
        pushw %ax
        movw faults_calls, %ax
        cmpw faults_end_at, %ax
        je 8f
        cmpw faults_break_at, %ax
        popw %ax
        jne 1f
        int $0x23                       // Ctrl-Break, seen by DOS during this call
1:      cmpb faults_function, %ah
        jne 9f
        decw faults_countdown
        jnz 9f
        movb $0xff, faults_function
        pushw %ax
        pushw %di
        movb faults_flags, %ah
        movb $2, %al                    // drive C
        movw faults_code, %di
        int $0x24
        movb %al, faults_answer
        popw %di
        popw %ax
        movw $0x83, %ax                 // fail on INT 24h
        popw %ds
        sti
        stc
        lretw $2                        // return with the carry set

5:      pushw %es                       // the program ends: its hooks must be gone
        pushw %ax
        pushw %ds
        popw %es                        // ES: the data, DS: the vector table
        xorw %ax, %ax
        movw %ax, %ds
        movw 0x8c, %ax
        cmpw %es:faults_expected, %ax
        jne 6f
        movw 0x8e, %ax
        cmpw %es:faults_expected + 2, %ax
        jne 6f
        movw 0x90, %ax
        cmpw %es:faults_expected + 4, %ax
        jne 6f
        movw 0x92, %ax
        cmpw %es:faults_expected + 6, %ax
        jne 6f
        popw %ax
        jmp 7f
6:      popw %ax
        movb $254, %al
7:      cli                             // DOS's own INT 21h back, then end through it
        pushw %ax
        movw %es:faults_old_int21, %ax
        movw %ax, 0x84
        movw %es:faults_old_int21 + 2, %ax
        movw %ax, 0x86
        popw %ax
        sti
        popw %es
9:      popw %ds
        ljmpw *%cs:faults_chain

8:      popw %ax                        // the program ends before this call
        movb $0x4c, %ah
        movb faults_end_status, %al
        pushw %ax
        pushw %es
        pushw %ds
        popw %es
        xorw %ax, %ax
        movw %ax, %ds
        cli
        movw %es:faults_old_int21, %ax
        movw %ax, 0x84
        movw %es:faults_old_int21 + 2, %ax
        movw %ax, 0x86
        sti
        popw %es
        popw %ax
        jmp 9b

        .balign 4
faults_chain:                           // DOS's INT 21h, as faults_old_int21
        .long 0
        .code16gcc
)");

namespace dos_faults {

void Install() {
  faults_expected[0] = core::dos::Vector(0x23);
  faults_expected[1] = core::dos::Vector(0x24);
  faults_old_int21 = core::dos::Vector(0x21);
  // The copy and the saved vector must be set before the new vector is, since the next INT 21h may
  // already jump through them. The copy sits in the code segment because the handler has restored
  // the caller's DS by the time it jumps.
  asm volatile("movl %0, %%cs:faults_chain" : : "r"(faults_old_int21) : "memory");
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  core::dos::SetVector(
      0x21, std::uint32_t{segment} << 16 |
                static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(faults_int21)));
}

// With 10 calls counted, nth 1 breaks at call 11, whatever its function. That call still goes on
// to DOS if the INT 23h hook returns.
void BreakAtCall(unsigned nth) {
  faults_break_at = static_cast<std::uint16_t>(faults_calls + nth);
}

// Here nth counts calls of this function alone: 40h with nth 2 lets one write through and fails
// the next, which never reaches DOS.
void FailCall(std::uint8_t function, unsigned nth, std::uint8_t flags, std::uint16_t code) {
  faults_countdown = static_cast<std::uint16_t>(nth);
  faults_flags = flags;
  faults_code = code;
  // Stored last, as this is what arms the failure.
  faults_function = function;
}

std::uint8_t CriticalAnswer() {
  return faults_answer;
}

// Unlike FailCall, this lasts until changed and calls no INT 24h hook: each such call returns with
// the carry set and the code in AX. 4Ch is tested earlier and cannot be refused.
void RefuseCall(std::uint8_t function, std::uint16_t code) {
  faults_refusal = code;
  faults_refused = function;
}

// The end replaces the call and skips the comparison of the hook vectors, so the status arrives
// unchanged. An nth of 0 cancels it.
void EndAtCall(unsigned nth, std::uint8_t status) {
  faults_end_status = status;
  faults_end_at = nth ? static_cast<std::uint16_t>(faults_calls + nth) : 0;
}

void LimitMemory(std::uint16_t paragraphs) {
  faults_memory = paragraphs;
}

std::uint16_t LargestBlock() {
  core::dos::Registers r;
  r.ax = 0x4800;
  // A request this large is meant to fail, which leaves the largest size in BX. Under LimitMemory
  // the handler answers with the limit itself, without asking DOS.
  r.bx = 0xFFFF;
  if (core::dos::Call(r) == 0) {
    std::uint16_t segment = r.ax, ax = 0x4900;  // more than DOS can have: give it back
    // 49h takes the block's segment in ES, which Registers has no field for; ES is restored
    // because compiled code expects the data segment there.
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"(segment)
                 : "cc", "memory");
    return 0xFFFF;
  }
  return r.bx;
}

}  // namespace dos_faults
