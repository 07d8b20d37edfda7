// The DOS host's hooks and the runtime, in DOS itself (DOSBox): the hooks called as DOS calls
// them, device errors met in the middle of real calls, the heap run out, presence by find
// first, outputs under temporary names. Run as HOOKTEST one<TAB>two   three in a directory
// C:\P holding FILE.TXT and the directory SUB; prints a line per check and ends with 0 when
// all pass. It ends through the host, so a hook left in place at the end gives status 254.
// Run as HOOKTEST MEM it prints only the largest block of memory DOS can give ("largest N"
// paragraphs), so that a batch can show that a program before it gave back what it took.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/line_file.h"
#include "hosts/dos/dos_host.h"
#include "hosts/dos/tests/dos_faults.h"

// BP, DS and ES as INT 24h left them (the test's asm has no registers left to hold them).
extern "C" {
std::uint16_t hooks_bp, hooks_ds, hooks_es;
}

namespace {

core::DosHost* g_host = nullptr;
int g_failures = 0;

void Say(const std::string& text) {
  std::string line = text + "\r\n";
  g_host->Write(core::kStandardOutput, line.data(), line.size());
}

std::string Number(unsigned value, unsigned base = 10) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % base]);
    value /= base;
  } while (value);
  return digits;
}

void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (!ok) ++g_failures;
  Say((ok ? "ok   " : "FAIL ") + what + (ok || detail.empty() ? "" : ": " + detail));
}

// INT 24h called as DOS calls it: AH the flags, AL the drive, DI the device error code; every
// register but AL must come back as it went.
void CriticalAnswers() {
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::uint16_t di;
    std::uint8_t answer;
    int noted;
  };
  const Case cases[] = {
      {"write-protected disk, write, fail allowed", 0x39, 0x0000, 3, 150},
      {"drive not ready, read, fail allowed", 0x38, 0x0002, 3, 152},
      {"general failure, high byte of DI not part of the code", 0x3F, 0x7F0C, 3, 162},
      {"low five bits of the code", 0x39, 0x00FF, 3, 181},
      {"fail not allowed: ignore, the call failed all the same", 0x31, 0x0002, 0, 152},
  };
  for (const Case& c : cases) {
    std::uint16_t data_segment;
    asm("movw %%ds, %0" : "=r"(data_segment));
    std::uint16_t ax = static_cast<std::uint16_t>(c.flags << 8 | 2);
    std::uint16_t bx = 0x1111, cx = 0x2222, dx = 0x3333, si = 0x4444, di = c.di;
    asm volatile(
        "pushl %%ebp\n\tmovw $0x5555, %%bp\n\tint $0x24\n\tmovw %%bp, hooks_bp\n\t"
        "popl %%ebp\n\tmovw %%ds, hooks_ds\n\tmovw %%es, hooks_es"
        : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di)
        :
        : "memory");
    std::uint16_t ds = hooks_ds, es = hooks_es, bp = hooks_bp;
    bool kept = (ax >> 8) == c.flags && bx == 0x1111 && cx == 0x2222 && dx == 0x3333 &&
                si == 0x4444 && di == c.di && bp == 0x5555 && ds == data_segment &&
                es == data_segment;
    Check((ax & 0xFF) == c.answer && core::dos::NotedCriticalError() == c.noted && kept,
          std::string("INT 24h: ") + c.what,
          "AL " + Number(ax & 0xFF) + ", noted " + Number(core::dos::NotedCriticalError()) +
              (kept ? "" : ", registers changed"));
  }
}

// A device error in the middle of a call fails that call with 150 plus the code, and an output
// that meets one leaves nothing behind.
void DeviceErrorsFailTheirCall(core::Runtime& runtime) {
  struct Case {
    const char* what;
    std::uint8_t function;
    std::uint8_t flags;
    std::uint16_t code;
    int expected;
  };
  const Case cases[] = {
      {"write of an output (drive not ready)", 0x40, 0x39, 0x0002, 152},
      {"commit of an output (write-protected)", 0x68, 0x39, 0x0000, 150},
      {"read of a list (general failure)", 0x3F, 0x38, 0x000C, 162},
      {"find first of an entry (sector not found)", 0x4E, 0x38, 0x0008, 158},
  };
  core::Names& names = g_host->names();
  for (const Case& c : cases) {
    runtime.set_pending(0);
    core::LineFile file(runtime);
    int got = 0;
    bool present = false;
    if (c.function == 0x3F) {
      file.Name("C:\\P\\FILE.TXT");
      file.OpenRead();
      dos_faults::FailCall(c.function, 1, c.flags, c.code);
      std::string line;
      file.ReadLine(&line);
      got = runtime.pending();
      runtime.set_pending(0);
      file.Close();
    } else if (c.function == 0x4E) {
      dos_faults::FailCall(c.function, 1, c.flags, c.code);
      got = names.Present("C:\\P\\FILE.TXT", &present);
    } else {
      file.Name("C:\\P\\OUT.TXT");
      file.Create();
      file.WriteLine("a line");
      dos_faults::FailCall(c.function, 1, c.flags, c.code);
      file.Close();
      got = runtime.pending();
    }
    bool left = false;
    names.Forget();  // the disk as it is, not the output the program made
    names.Present("C:\\P\\OUT.TXT", &left);
    Check(got == c.expected && dos_faults::CriticalAnswer() == 3 && !left,
          std::string("device error: ") + c.what,
          "error " + Number(got) + (left ? ", OUT.TXT written" : ""));
  }
  runtime.set_pending(0);
}

void BreakHook() {
  bool before = g_host->BreakRequested();
  std::uint16_t ax = 0x1234, bx = 0x5678;
  asm volatile("int $0x23" : "+a"(ax), "+b"(bx) : : "memory");
  Check(!before && g_host->BreakRequested() && ax == 0x1234 && bx == 0x5678,
        "INT 23h asks for the break stop and returns to the call");
}

// The program's two segments: the code in the one DOS loaded it into, behind the prefix; the
// constants, data, heap and stack in one of their own behind the code, 64 KB long, with the heap
// that the link left between the BSS and the stack's reserve.
extern "C" char __data_paragraphs[], __heap_minimum[], _end[], __stack_reserve[];

void Segments() {
  std::uint16_t cs, ds, es, ss;
  asm("movw %%cs, %0\n\tmovw %%ds, %1\n\tmovw %%es, %2\n\tmovw %%ss, %3"
      : "=r"(cs), "=r"(ds), "=r"(es), "=r"(ss));
  auto paragraphs = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(__data_paragraphs));
  unsigned char tail[128];
  core::dos::CommandTail(tail);
  Check(ds != cs && ds == cs + paragraphs && es == ds && ss == ds &&
            core::dos::PrefixSegment() == cs && tail[0] == 16,  // " one\ttwo   three"
        "the data in a segment of its own behind the code, the prefix at the code's",
        "CS " + Number(cs, 16) + ", DS " + Number(ds, 16) + ", ES " + Number(es, 16) + ", SS " +
            Number(ss, 16) + ", the tail " + Number(tail[0]) + " bytes");
  std::uint32_t esp;
  asm("movl %%esp, %0" : "=r"(esp));
  // The heap as the link left it: from the end of the BSS to the stack's reserve below
  // FFFCh, less its header and the block kept for the out-of-memory stop.
  auto end = reinterpret_cast<std::uintptr_t>(_end);
  auto reserve = reinterpret_cast<std::uintptr_t>(__stack_reserve);
  std::size_t expected = ((0xFFFC - reserve) & ~3u) - ((end + 3) & ~3u) - 260;
  std::size_t free = core::dos::HeapFree();
  Check(
      esp > 0xF000 && esp <= 0xFFFC && free >= expected - 512 && free <= expected &&
          free >= reinterpret_cast<std::uintptr_t>(__heap_minimum),
      "the heap is the data segment's rest, at least the link's minimum",
      "free " + Number(free) + ", expected " + Number(expected) + ", stack at " + Number(esp, 16));
}

void HooksInPlace() {
  for (int number : {0x23, 0x24}) {
    std::uint32_t hook = core::dos::HookVector(number);
    Check(core::dos::Vector(number) == hook && core::dos::SavedVector(number) != hook,
          "INT " + Number(static_cast<unsigned>(number), 16) + "h hooked while the program runs");
  }
}

// Made by a static constructor, before main: the start-up runs them, with the heap ready.
const std::vector<std::string> kWords = {"one", "two", "three"};

void Arguments() {
  std::vector<std::string> words = core::CommandArguments(0, nullptr);
  std::string seen;
  for (const std::string& word : words) seen += "[" + word + "]";
  Check(words == kWords, "command tail split at blanks and tabs", seen);
}

void Presence() {
  struct Case {
    const char* path;
    bool present;
  };
  const Case cases[] = {
      {"C:\\P\\FILE.TXT", true}, {"c:\\p\\file.txt", true},  {"C:\\P\\..\\P\\FILE.TXT", true},
      {"C:\\P\\FILE.*", false},  {"C:\\P\\FIL?.TXT", false}, {"C:\\P\\*.*", false},
      {"C:\\P\\SUB", false},     {"C:\\P\\", false},         {"C:\\P\\NUL", false},
      {"C:\\P\\CON.TXT", false}, {"C:\\P\\GONE.TXT", false}, {"C:\\NOPE\\FILE.TXT", false},
  };
  for (const Case& c : cases) {
    bool present = !c.present;
    int error = g_host->names().Present(c.path, &present);
    Check(error == 0 && present == c.present,
          std::string("present: ") + c.path + (c.present ? " yes" : " no"),
          "error " + Number(static_cast<unsigned>(error)));
  }
  // A NUL would end the name DOS is given, so DOS would answer for FILE.TXT.
  bool present = true;
  g_host->names().Present(std::string_view("C:\\P\\FILE.TXT\0X", 15), &present);
  Check(!present, "present: a name holding a NUL no");
}

// The area's table: read once, answering as find first does, its memory given back; a device
// error or a Ctrl-Break while the directory is read; and a DOS without the memory for it.
extern "C" volatile std::uint8_t dos_break_flag;

void Table() {
  core::DosNames& names = static_cast<core::DosNames&>(g_host->names());
  core::DosDirTable& table = names.table();
  std::uint16_t largest = dos_faults::LargestBlock();
  struct Case {
    const char* path;
    bool present;
  };
  const Case cases[] = {
      {"C:\\P\\FILE.TXT", true},  {"C:\\P\\file.txt", true},
      {"C:\\P\\FILE", false},     {"C:\\P\\SUB", false},
      {"C:\\P\\NUL", false},      {"C:\\P\\CON.TXT", false},
      {"C:\\P\\GONE.TXT", false}, {"C:\\P\\SUB\\..\\FILE.TXT", true},
      {"C:\\P\\FILE.*", false},   {"C:\\NOPE\\FILE.TXT", false},
  };
  names.Area("C:\\P\\");
  bool read_once = true;
  for (const Case& c : cases) {
    bool present = !c.present;
    int error = names.Present(c.path, &present);
    Check(error == 0 && present == c.present,
          std::string("table: ") + c.path + (c.present ? " yes" : " no"),
          "error " + Number(static_cast<unsigned>(error)));
    read_once = read_once && table.Names() == 1;
  }
  std::uint16_t taken = dos_faults::LargestBlock();
  names.Forget();
  Check(read_once && taken < largest && dos_faults::LargestBlock() == largest,
        "table: C:\\P read once, its memory given back",
        "largest " + Number(largest) + ", with the table " + Number(taken) + ", after " +
            Number(dos_faults::LargestBlock()));

  // A name behind the area's prefix, as the pruning asks for each entry: the same answer as
  // Present gives for the whole path, whether the table answers it or find first does (a
  // prefix that is not the area's byte for byte, a name that is not a plain 8.3 name). The
  // output being written counts as present; a wildcard or a NUL never does.
  struct InCase {
    const char* prefix;
    std::string_view name;
    bool present;
  };
  const InCase in_cases[] = {
      {"C:\\P\\", "FILE.TXT", true},
      {"C:\\P\\", "file.txt", true},
      {"C:\\P\\", "FILE", false},
      {"C:\\P\\", "SUB", false},
      {"C:\\P\\", "NUL", false},
      {"C:\\P\\", "con.txt", false},
      {"C:\\P\\", "GONE.TXT", false},
      {"C:\\P\\", "FILE.*", false},
      {"C:\\P\\", "F?LE.TXT", false},
      {"C:\\P\\", "SUB\\..\\FILE.TXT", true},
      {"C:\\P\\", "FILE.TXTX", true},  // DOS reads it as FILE.TXT
      {"C:\\P\\", std::string_view("FILE.TXT\0X", 10), false},
      {"C:\\P\\", "OUT.TXT", true},  // being written
      {"C:\\P\\", "out.txt", true},
      {"C:\\P\\", "OUT.TX", false},
      {"c:\\p\\", "FILE.TXT", true},  // not the area's prefix: find first
      {"c:\\p\\", "out.txt", true},
      {"C:\\P\\SUB\\", "FILE.TXT", false},
      {"C:\\NOPE\\", "FILE.TXT", false},
  };
  names.Area("C:\\P\\");
  names.NoteFile("C:\\P\\Out.Txt");
  for (const InCase& c : in_cases) {
    bool present = !c.present, whole = !c.present;
    int error = names.PresentIn(c.prefix, c.name, &present);
    int whole_error = names.Present(std::string(c.prefix) + std::string(c.name), &whole);
    Check(error == 0 && whole_error == 0 && present == c.present && whole == c.present,
          "table: " + std::string(c.prefix) + " and " +
              std::string(c.name.substr(0, c.name.find('\0'))) + (c.present ? " yes" : " no"),
          "error " + Number(static_cast<unsigned>(error)) + ", " + (present ? "yes" : "no") +
              ", the whole path " + (whole ? "yes" : "no"));
  }
  Check(table.Names() == 1, "table: the area read once for the names behind its prefix");

  // A line's twelve name columns as they stand: present from one probe where they are a name
  // of the area padded with blanks, and left to PresentIn otherwise.
  struct ColumnCase {
    const char* line;
    const char* name;  // what the columns name
    bool answered;
  };
  const ColumnCase column_cases[] = {
      {"FILE.TXT      8,000 11-30-92", "FILE.TXT", true},
      {"FILE.TXT", "FILE.TXT", true},
      {"file.txt    ", "file.txt", false},
      {" FILE.TXT", "FILE.TXT", false},
      {"FILE .TXT", "FILE.TXT", false},
      {"GONE.TXT    ", "GONE.TXT", false},
      {"SUB         ", "SUB", false},
      {"OUT.TXT     ", "OUT.TXT", false},
  };
  core::DosDirTable* area = names.area_table();
  for (const ColumnCase& c : column_cases) {
    auto answer = area ? area->Columns(core::DosDirTable::ColumnsKey(c.line))
                       : core::DosDirTable::Answer::kUnsure;
    bool present = false;
    names.PresentIn("C:\\P\\", c.name, &present);
    bool answered = answer != core::DosDirTable::Answer::kUnsure;
    Check(area == &table && answered == c.answered &&
              (!answered || present == (answer == core::DosDirTable::Answer::kPresent)),
          std::string("table: the columns [") + c.line + "]" +
              (c.answered ? " answered" : " left to the presence test"));
  }
  names.Forget();
  Check(names.area_table() == nullptr, "table: no area, no table");

  // A device error in the middle of the listing is the pruning's failure.
  names.Area("C:\\P\\");
  dos_faults::FailCall(0x4F, 1, 0x38, 0x0002);
  bool present = true;
  int error = names.Present("C:\\P\\FILE.TXT", &present);
  Check(error == 152 && dos_faults::LargestBlock() == largest,
        "table: a device error while the directory is read is error 152, the memory given back",
        "error " + Number(static_cast<unsigned>(error)));
  names.Forget();

  // Ctrl-Break in the middle of the listing: the break is noted, the name found all the same.
  names.Area("C:\\P\\");
  dos_faults::BreakAtCall(4);  // 48h twice, find first, then a find next
  present = false;
  error = names.Present("C:\\P\\FILE.TXT", &present);
  Check(error == 0 && present && g_host->BreakRequested() && table.PerEntry() &&
            dos_faults::LargestBlock() == largest,
        "table: Ctrl-Break while the directory is read asks for the break stop");
  dos_break_flag = 0;
  names.Forget();

  // Memory for no table: every name by find first, and no failure.
  dos_faults::LimitMemory(1);
  names.Area("C:\\P\\");
  present = false;
  error = names.Present("C:\\P\\FILE.TXT", &present);
  bool absent = true;
  names.Present("C:\\P\\GONE.TXT", &absent);
  Check(error == 0 && present && !absent && table.PerEntry(),
        "table: a directory whose names do not fit is asked name by name");
  names.Forget();
  dos_faults::LimitMemory(0xFFFF);
}

void Outputs(core::Runtime& runtime) {
  core::Names& names = g_host->names();
  std::string target, temp;
  bool exists = true;
  int error = names.ResolveForCreate("C:\\P\\NEW.TXT", &target, &exists);
  core::Handle handle = -1;
  if (!error) error = g_host->CreateTemp(target, &handle, &temp);
  bool temp_there = false, target_there = true;
  names.Present(temp, &temp_there);
  names.Present(target, &target_there);
  Check(!error && !exists && temp.rfind("C:\\P\\NEW.$", 0) == 0 && temp.size() == 12 &&
            temp_there && !target_there,
        "an output is written under NEW.$xx beside its target", temp);
  g_host->Write(handle, "new\r\n", 5);
  error = g_host->CommitTemp(handle, temp, target);
  names.Present(temp, &temp_there);
  names.Present(target, &target_there);
  Check(!error && !temp_there && target_there, "a committed output takes its name");

  // Over an existing file: DOS's rename refuses an existing target, so it goes first.
  error = names.ResolveForCreate(target, &target, &exists);
  if (!error) error = g_host->CreateTemp(target, &handle, &temp);
  g_host->Write(handle, "newer\r\n", 7);
  if (!error) error = g_host->CommitTemp(handle, temp, target);
  std::size_t got = 0;
  char data[16] = {};
  if (!error) error = g_host->OpenRead(target, &handle);
  if (!error) error = g_host->Read(handle, data, sizeof data, &got);
  g_host->Close(handle);
  Check(!error && exists && std::string(data, got) == "newer\r\n", "a committed output replaces");

  // A DOS before 3.3 has no commit (68h answers 1): the close puts the output on the disk.
  dos_faults::RefuseCall(0x68, 1);
  error = names.ResolveForCreate(target, &target, &exists);
  if (!error) error = g_host->CreateTemp(target, &handle, &temp);
  g_host->Write(handle, "older DOS\r\n", 11);
  if (!error) error = g_host->CommitTemp(handle, temp, target);
  dos_faults::RefuseCall(0xFF, 0);
  got = 0;
  if (!error) error = g_host->OpenRead(target, &handle);
  if (!error) error = g_host->Read(handle, data, sizeof data, &got);
  g_host->Close(handle);
  names.Present(temp, &temp_there);
  Check(!error && !temp_there && std::string(data, got) == "older DOS\r\n",
        "without commit (DOS before 3.3) an output is closed and renamed",
        "error " + Number(static_cast<unsigned>(error)));

  error = g_host->CreateTemp(target, &handle, &temp);
  g_host->Close(handle);
  g_host->DiscardTemp(temp);
  names.Present(temp, &temp_there);
  Check(!error && !temp_there, "a discarded output leaves nothing");
  g_host->Remove(target);

  core::LineFile file(runtime);
  file.Name("C:\\NOPE\\NEW.TXT");
  file.Create();
  Check(runtime.pending() == core::kPathNotFound, "an output in a missing directory is error 3",
        Number(static_cast<unsigned>(runtime.pending())));
  runtime.set_pending(0);
  error = g_host->CreateTemp("C:\\P\\SUB", &handle, &temp);
  Check(error == core::kAccessDenied, "an output over a directory is error 5",
        Number(static_cast<unsigned>(error)));
}

// The heap: the new handler is called when memory runs out, and memory given back merges.
std::vector<void*>* g_held = nullptr;
int g_handler_calls = 0;
void GiveOneBack() {
  ++g_handler_calls;
  operator delete(g_held->back());
  g_held->pop_back();
}

void MergeFailed() {
  Check(false, "heap: freed blocks merge");
  g_host->Exit(1);
}

void Heap() {
  std::vector<void*> held;
  // Room for more blocks than a whole 64 KB data segment holds.
  constexpr std::size_t kMostBlocks = 140;
  held.reserve(kMostBlocks);
  g_held = &held;
  std::size_t free_before = core::dos::HeapFree();
  std::new_handler runtime_handler = std::set_new_handler(GiveOneBack);
  while (g_handler_calls == 0 && held.size() < kMostBlocks) held.push_back(operator new(500));
  // The blocks took the heap: more than half of what was free before them.
  bool handled =
      g_handler_calls == 1 && held.back() != nullptr && held.size() * 500 > free_before / 2;
  std::size_t count = held.size();
  for (void* block : held) operator delete(block);
  // The reserve kept for the stop is given back when memory first runs out.
  std::size_t free_after = core::dos::HeapFree();
  Check(handled && free_after > free_before,
        "heap: the new handler at the end of memory, then the reserve is free",
        Number(count) + " blocks, free " + Number(free_before) + " then " + Number(free_after));
  std::set_new_handler(MergeFailed);
  void* whole = operator new(count * 500);
  Check(whole != nullptr, "heap: freed blocks merge");
  operator delete(whole);

  // Blocks of a kilobyte or more are cut from the top of the free room and smaller ones from
  // its bottom: none overlaps another, and with all given back in another order the room that
  // took the whole block above is one piece again.
  std::size_t room = core::dos::HeapFree();
  const std::size_t sizes[] = {3000, 40, 1500, 10, 1024, 2048};
  char* blocks[6];
  for (std::size_t i = 0; i < 6; ++i) {
    blocks[i] = static_cast<char*>(operator new(sizes[i]));
    for (std::size_t j = 0; j < sizes[i]; ++j) blocks[i][j] = static_cast<char>(i);
  }
  bool kept = true;
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t j = 0; j < sizes[i]; ++j) kept = kept && blocks[i][j] == static_cast<char>(i);
  }
  for (std::size_t i : {1, 4, 0, 5, 3, 2}) operator delete(blocks[i]);
  std::size_t room_after = core::dos::HeapFree();
  void* again = operator new(count * 500);  // as before the blocks, else MergeFailed
  operator delete(again);
  Check(kept && room_after == room, "heap: large and small blocks apart, then one piece again",
        "free " + Number(room) + " then " + Number(room_after));
  std::set_new_handler(runtime_handler);
}

}  // namespace

int main() {
  dos_faults::Install();
  core::DosHost host;
  g_host = &host;
  std::vector<std::string> words = core::CommandArguments(0, nullptr);
  if (!words.empty() && words[0] == "MEM") {
    Say("largest " + Number(dos_faults::LargestBlock()));
    host.Exit(0);
  }
  core::Runtime runtime(host);
  Segments();
  HooksInPlace();
  Arguments();
  CriticalAnswers();
  DeviceErrorsFailTheirCall(runtime);
  Presence();
  Table();
  Outputs(runtime);
  Heap();
  BreakHook();
  host.Exit(g_failures ? 1 : 0);
}
