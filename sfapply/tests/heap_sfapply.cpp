// SFAPPLY with the free heap reported after each area ("heap N stack M" on standard output,
// behind the area's lines), for the DOSBox test that what the run holds does not grow with the
// areas; M is the deepest the stack has been so far, in bytes below main's frame, read from
// the stack's reserve painted at the start.
#include <cstdint>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "hosts/dos/dos_host.h"
#include "hosts/system_host.h"
#include "sfapply/sfapply.h"

extern "C" {
extern char __stack_reserve[];       // a linker symbol: its address is the number of bytes
extern std::uint32_t dos_stack_top;  // set by the start-up
}

namespace {

constexpr unsigned char kPaint = 0xA5;
char* g_paint_low = nullptr;  // the lowest byte painted
char* g_frame = nullptr;      // main's frame

void WriteNumber(core::LineFile& out, std::size_t value) {
  out.WriteText(core::NumberText(value).view());
}

void ReportHeap(core::Runtime& runtime) {
  char* deepest = g_paint_low;
  while (deepest < g_frame && static_cast<unsigned char>(*deepest) == kPaint) ++deepest;
  core::LineFile& out = runtime.output();
  out.WriteText("heap ");
  WriteNumber(out, core::dos::HeapFree());
  out.WriteText(" stack ");
  WriteNumber(out, static_cast<std::size_t>(g_frame - deepest));
  out.EndLine();
  runtime.IoCheck();
}

// Paints the stack's reserve below main's frame (and a little room for this call).
__attribute__((noinline)) void PaintStack(char* frame) {
  g_frame = frame;
  g_paint_low =
      reinterpret_cast<char*>(dos_stack_top - reinterpret_cast<std::uintptr_t>(__stack_reserve));
  char* here = static_cast<char*>(__builtin_frame_address(0)) - 64;
  for (char* p = g_paint_low; p < here; ++p) *p = static_cast<char>(kPaint);
}

}  // namespace

int main(int argc, char** argv) {
  PaintStack(static_cast<char*>(__builtin_frame_address(0)));
  core::ReplacingHost host;
  core::Runtime runtime(host);
  sfapply::Applier applier(runtime);
  applier.after_area = ReportHeap;
  applier.Run(core::CommandArguments(argc, argv));
}
