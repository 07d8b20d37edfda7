// The few routines of a C and C++ runtime that the DOS programs need, with no library behind
// them: the memory and string routines the compiler and the standard headers call, operator
// new and delete over the program's own heap, and the stops that the standard headers call
// where a hosted library would throw. The heap is the memory between the end of the BSS and
// the stack's reserve (hosts/dos/dos.ld), all within the program's data segment.
#include <cstddef>
#include <cstdint>
#include <new>

#include "hosts/dos/dos_host.h"

extern "C" {
extern char _end[];
extern char __stack_reserve[];       // a linker symbol: its address is the number of bytes
extern std::uint32_t dos_stack_top;  // set by the start-up
}

namespace {

// A free block: its size (the header every block has), then the next free block by address.
struct FreeBlock {
  std::size_t size;
  FreeBlock* next;
};
constexpr std::size_t kHeader = sizeof(std::size_t);
constexpr std::size_t kSmallestBlock = sizeof(FreeBlock);
// Kept back until memory runs out, so that the stop that follows can still allocate the few
// bytes it needs for the failure line.
constexpr std::size_t kReserve = 256;

FreeBlock* g_free = nullptr;
bool g_heap_started = false;
void* g_reserve = nullptr;
std::new_handler g_new_handler = nullptr;

[[noreturn]] void EndProgram(int status) {
  asm volatile("int $0x21" : : "a"(0x4C00 | status));
  __builtin_unreachable();
}

// Blocks of a kilobyte or more (the transfer buffers, long lines) are cut from the end of the
// highest free block that takes them, the small ones from the start of the lowest: the small
// blocks that outlive an area then do not split the room that the next area's buffers and
// lines need in one piece.
constexpr std::size_t kLargeBlock = 1024;

void* Allocate(std::size_t size) {
  // No block can be larger than the segment; checking first keeps the rounding from wrapping.
  if (size > 0xFFF0) return nullptr;
  std::size_t need = (size + kHeader + 3) & ~std::size_t{3};
  if (need < kSmallestBlock) need = kSmallestBlock;
  FreeBlock** found = nullptr;
  for (FreeBlock** link = &g_free; *link; link = &(*link)->next) {
    if ((*link)->size < need) continue;
    found = link;
    if (need < kLargeBlock) break;
  }
  if (!found) return nullptr;
  FreeBlock* block = *found;
  if (block->size - need >= kSmallestBlock) {
    if (need >= kLargeBlock) {
      // The end of the free block: what is left stays where it is, in the list.
      block->size -= need;
      block = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(block) + block->size);
    } else {
      auto* rest = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(block) + need);
      rest->size = block->size - need;
      rest->next = block->next;
      *found = rest;
    }
    block->size = need;
  } else {
    *found = block->next;
  }
  return reinterpret_cast<char*>(block) + kHeader;
}

// Returns a block to the free list, which is kept in address order so that neighbours merge.
void Release(void* pointer) {
  if (!pointer) return;
  auto* block = reinterpret_cast<FreeBlock*>(static_cast<char*>(pointer) - kHeader);
  FreeBlock* before = nullptr;
  FreeBlock** link = &g_free;
  while (*link && *link < block) {
    before = *link;
    link = &(*link)->next;
  }
  block->next = *link;
  *link = block;
  FreeBlock* after = block->next;
  if (after && reinterpret_cast<char*>(block) + block->size == reinterpret_cast<char*>(after)) {
    block->size += after->size;
    block->next = after->next;
  }
  if (before && reinterpret_cast<char*>(before) + before->size == reinterpret_cast<char*>(block)) {
    before->size += block->size;
    before->next = block->next;
  }
}

void StartHeap() {
  g_heap_started = true;
  auto start = (reinterpret_cast<std::uintptr_t>(_end) + 3) & ~std::uintptr_t{3};
  auto limit =
      (dos_stack_top - reinterpret_cast<std::uintptr_t>(__stack_reserve)) & ~std::uintptr_t{3};
  if (limit < start + kSmallestBlock) return;  // the start-up has made sure it never is
  g_free = reinterpret_cast<FreeBlock*>(start);
  g_free->size = limit - start;
  g_free->next = nullptr;
  g_reserve = Allocate(kReserve);
}

// Memory has run out, or a library routine met what a hosted library would throw for: the
// installed new handler makes the program's failure stop; without one the program ends here.
void OutOfMemory() {
  // A handler that runs out of memory itself, even with the reserve, would call itself until
  // the stack ran into the heap.
  static bool handling = false;
  if (!g_new_handler || handling) EndProgram(8);
  handling = true;
  Release(g_reserve);
  g_reserve = nullptr;
  g_new_handler();
  handling = false;
}

[[noreturn]] void LibraryFault() {
  OutOfMemory();
  EndProgram(8);  // a new handler that returns cannot make this one good
}

void* NewBlock(std::size_t size) {
  if (!g_heap_started) StartHeap();
  for (;;) {
    if (void* block = Allocate(size)) return block;
    OutOfMemory();
  }
}

}  // namespace

namespace core::dos {

std::size_t HeapFree() {
  if (!g_heap_started) StartHeap();
  std::size_t total = 0;
  for (FreeBlock* block = g_free; block; block = block->next) total += block->size;
  return total;
}

}  // namespace core::dos

extern "C" {

// String instructions count with CX and address with SI and DI: every object lies in the data
// segment (DS and ES), below 64 KB. Copies and fills move four bytes an instruction step, then the
// last one to three: a line copied into a transfer buffer is a quarter of the steps.
void* memcpy(void* to, const void* from, std::size_t size) {
  void* result = to;
  std::size_t rest = size & 3;
  size >>= 2;
  asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
               : "+D"(to), "+S"(from), "+c"(size)
               : "r"(rest)
               : "memory");
  return result;
}

void* memmove(void* to, const void* from, std::size_t size) {
  if (to <= from || static_cast<const char*>(from) + size <= to) return memcpy(to, from, size);
  void* result = to;
  // Overlapping with the source below: copy from the last byte down.
  to = static_cast<char*>(to) + size - 1;
  from = static_cast<const char*>(from) + size - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
  return result;
}

void* memset(void* to, int value, std::size_t size) {
  void* result = to;
  std::size_t rest = size & 3;
  size >>= 2;
  std::uint32_t bytes = static_cast<std::uint8_t>(value) * 0x01010101u;
  asm volatile("rep stosl\n\tmovl %3, %%ecx\n\trep stosb"
               : "+D"(to), "+c"(size)
               : "a"(bytes), "r"(rest)
               : "memory");
  return result;
}

// The searches and the comparison are string instructions too: one instruction a byte where a
// loop takes five, and they run on every byte of every line.
int memcmp(const void* a, const void* b, std::size_t size) {
  if (size == 0) return 0;
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  asm volatile("repe cmpsb" : "+S"(x), "+D"(y), "+c"(size) : : "memory", "cc");
  // Both stop one past the last bytes compared.
  if (x[-1] == y[-1]) return 0;
  return x[-1] < y[-1] ? -1 : 1;
}

std::size_t strlen(const char* text) {
  const char* end = text;
  std::size_t count = 0xFFFF;
  asm volatile("repne scasb" : "+D"(end), "+c"(count) : "a"(0) : "memory", "cc");
  return static_cast<std::size_t>(end - text) - 1;
}

void* memchr(const void* data, int value, std::size_t size) {
  if (size == 0) return nullptr;
  auto* p = static_cast<const unsigned char*>(data);
  bool found;
  asm volatile("repne scasb"
               : "+D"(p), "+c"(size), "=@ccz"(found)
               : "a"(static_cast<unsigned char>(value))
               : "memory");
  return found ? const_cast<unsigned char*>(p - 1) : nullptr;
}

void abort() {
  LibraryFault();
}

// Statics are never destroyed: the programs end through DOS.
int __cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}
void* __dso_handle = &__dso_handle;

[[noreturn]] void __cxa_pure_virtual() {
  LibraryFault();
}

}  // extern "C"

namespace std {

new_handler set_new_handler(new_handler handler) noexcept {
  new_handler old = g_new_handler;
  g_new_handler = handler;
  return old;
}

new_handler get_new_handler() noexcept {
  return g_new_handler;
}

// Where a hosted library throws. Only memory can run out in the programs (every position and
// length they pass is checked first), so each of these is the out-of-memory stop.
void __throw_bad_alloc() {
  LibraryFault();
}
void __throw_bad_array_new_length() {
  LibraryFault();
}
void __throw_length_error(const char*) {
  LibraryFault();
}
void __throw_logic_error(const char*) {
  LibraryFault();
}
void __throw_out_of_range(const char*) {
  LibraryFault();
}
void __throw_out_of_range_fmt(const char*, ...) {
  LibraryFault();
}
void __throw_invalid_argument(const char*) {
  LibraryFault();
}
void __throw_bad_function_call() {
  LibraryFault();
}

}  // namespace std

void* operator new(std::size_t size) {
  return NewBlock(size);
}
void* operator new[](std::size_t size) {
  return NewBlock(size);
}
void operator delete(void* pointer) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer) noexcept {
  Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  Release(pointer);
}
