// For the DOSBox tests, whose command interpreter cannot redirect standard error:
//   ERRTO [/MPARAGRAPHS] FILE PROGRAM [ARGUMENTS]
// runs PROGRAM (its whole path, extension included) with the rest of the command line as its
// command tail and handle 2, standard error, going to FILE (made anew), or with FILE "-" to
// where standard output goes, and ends with the program's exit status; with 1 when FILE cannot
// be made or the program cannot be run. With /M the program is run with DOS left only that many
// paragraphs of memory to give.
#include <cstddef>
#include <cstdint>

#include "hosts/dos/dos_host.h"

extern "C" {
// The stack pointer across the program's run: DOS before 3 keeps no register through it, and
// no DOS keeps the upper halves of the 32-bit ones that the compiled code uses.
std::uint32_t errto_saved_esp = 0;
}

namespace {

using core::dos::Registers;

// The parameter block of EXEC (4B00h).
struct ExecBlock {
  std::uint16_t environment;  // 0: a copy of this program's
  std::uint16_t tail_offset, tail_segment;
  std::uint16_t fcb1_offset, fcb1_segment;
  std::uint16_t fcb2_offset, fcb2_segment;
};

char g_file[128];
char g_program[128];
char g_tail[130];  // its length, up to 126 characters, and a CR
ExecBlock g_block;

// The data segment, where the names and the tail are.
std::uint16_t DataSegment() {
  std::uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

std::uint16_t Offset(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

int Exec() {
  std::uint32_t ax = 0x4B00, bx = Offset(&g_block), dx = Offset(g_program);
  bool carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "movl %%esp, errto_saved_esp\n\t"
      "int $0x21\n\t"
      "movw %%cs:dos_data_segment, %%bp\n\t"
      "movw %%bp, %%ds\n\t"
      "movw %%bp, %%es\n\t"
      "movw %%bp, %%ss\n\t"
      "movl errto_saved_esp, %%esp\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "+d"(dx), "=@ccc"(carry)
      :
      : "ecx", "esi", "edi", "memory");
  return carry ? 1 : 0;
}

}  // namespace

int main() {
  // The command tail: its length at 80h of the program segment prefix, its characters behind.
  unsigned char tail[128];
  core::dos::CommandTail(tail);
  std::size_t end = 1 + static_cast<std::uint8_t>(tail[0]);
  std::size_t i = 1;
  // /M and a number: DOS is left only that many paragraphs for the program run.
  while (i < end && tail[i] == ' ') ++i;
  std::uint16_t limit = 0;
  if (i + 1 < end && tail[i] == '/' && tail[i + 1] == 'M') {
    for (i += 2; i < end && tail[i] >= '0' && tail[i] <= '9'; ++i) {
      limit = static_cast<std::uint16_t>(limit * 10 + (tail[i] - '0'));
    }
  }
  for (char* word : {g_file, g_program}) {
    while (i < end && tail[i] == ' ') ++i;
    std::size_t n = 0;
    while (i < end && tail[i] != ' ' && n + 1 < sizeof g_file) word[n++] = tail[i++];
    word[n] = '\0';
  }
  std::size_t length = end - i;
  g_tail[0] = static_cast<char>(length);
  for (std::size_t k = 0; k < length; ++k) g_tail[1 + k] = tail[i + k];
  g_tail[1 + length] = '\r';

  Registers r;
  // "-": handle 2 becomes handle 1, as a shell's 2>&1, so that both streams share one file.
  const bool to_output = g_file[0] == '-' && g_file[1] == '\0';
  std::uint16_t handle = 1;
  if (!to_output) {
    r.ax = 0x3C00;  // create
    r.dx = Offset(g_file);
    if (core::dos::Call(r)) return 1;
    handle = r.ax;
  }
  r = Registers{};
  r.ax = 0x4600;  // handle 2 becomes the file
  r.bx = handle;
  r.cx = 2;
  if (core::dos::Call(r)) return 1;
  if (!to_output) {
    r = Registers{};
    r.ax = 0x3E00;
    r.bx = handle;
    core::dos::Call(r);
  }
  // What DOS has beyond `limit` paragraphs is taken here (the largest block, the one the program
  // run would get, less the limit), for the run's whole length.
  if (limit) {
    r = Registers{};
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    core::dos::Call(r);
    if (r.bx > limit) {
      r.bx = static_cast<std::uint16_t>(r.bx - limit);
      r.ax = 0x4800;
      if (core::dos::Call(r)) return 1;
    }
  }
  // The start-up has shrunk the program's block to its code and data: the program run has the
  // rest. Its file control blocks are this program's, in the prefix.
  std::uint16_t prefix = core::dos::PrefixSegment();
  g_block = {0, Offset(g_tail), DataSegment(), 0x5C, prefix, 0x6C, prefix};
  if (Exec()) return 1;
  r = Registers{};
  r.ax = 0x4D00;  // the program's exit status
  core::dos::Call(r);
  return r.ax & 0xFF;
}
