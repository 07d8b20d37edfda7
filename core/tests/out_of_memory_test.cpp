// The stop when memory runs out, in a binary of its own: its operator new fails every
// allocation from the moment a test says memory has run out, as a full heap would, and counts
// what is asked for after the new handler has started the stop. The stop must ask for nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <regex>
#include <string>

#include "core/runtime.h"
#include "testing/run_program.h"

namespace {

// kGone: every allocation fails, in the stop too.
enum class Memory { kPlenty, kRunOut, kStopping, kGone };
Memory g_memory = Memory::kPlenty;
int g_asked_while_stopping = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (g_memory == Memory::kStopping) {
      // Given all the same, so that the stop goes on and the test shows its output.
      ++g_asked_while_stopping;
      return std::malloc(size);
    }
    if (g_memory == Memory::kPlenty) {
      if (void* block = std::malloc(size)) return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    if (g_memory == Memory::kRunOut) g_memory = Memory::kStopping;
    handler();
  }
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
// Out of line, so that the compiler does not take the free of a block from operator new for a
// mismatch.
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

// From here on every allocation fails.
void RunOut() {
  g_memory = Memory::kRunOut;
}

namespace core {
namespace {

struct MemoryCase {
  const char* what;
  std::function<void(Runtime&)> body;  // calls RunOut, then asks for memory
  std::string output;                  // standard output before the failure line
  std::string error_output;
};

TEST(OutOfMemoryTest, TheStopAsksForNoMemory) {
  const MemoryCase cases[] = {
      {"memory asked for with no file named",
       [](Runtime&) {
         RunOut();
         ::operator delete(::operator new(64));
       },
       "", "test: not enough memory (error 8)\n"},
      {"a line longer than the memory left",
       [](Runtime& runtime) {
         LineFile file(runtime);
         file.Name("/list");
         file.OpenRead();
         EXPECT_EQ(file.ReadLineView().size(), 5000u);
         RunOut();
         file.ReadLineView();  // 20,000 bytes: the long line's text must grow
       },
       "", "test: /list: not enough memory for a line this long (error 8)\n"},
      {"output waiting, and a line of the directory list worked on",
       [](Runtime& runtime) {
         runtime.output().WriteLine("Fixing C:\\FILES");
         runtime.SetListedLine("Corvane.Dat", 3, "C:\\FILES\\A");
         RunOut();
         ::operator delete(::operator new(64));
       },
       "Fixing C:\\FILES\r\n",
       "test: Corvane.Dat line 3 (C:\\FILES\\A): not enough memory (error 8)\n"},
  };
  for (const MemoryCase& c : cases) {
    FakeHost host;
    host.buffer_size = 2048;
    host.AddFile("/list", std::string(5000, 'x') + "\r\n" + std::string(20000, 'y') + "\r\n");
    // The host's own record of the streams has its room already.
    host.output.reserve(4096);
    host.error_output.reserve(4096);
    host.both_streams.reserve(8192);
    g_asked_while_stopping = 0;
    int status = testing::RunToStop(host, [&c](Runtime& runtime) {
      runtime.set_program("test");
      c.body(runtime);
    });
    g_memory = Memory::kPlenty;
    EXPECT_EQ(status, kNotEnoughMemory) << c.what;
    EXPECT_EQ(g_asked_while_stopping, 0) << c.what;
    EXPECT_EQ(host.error_output, c.error_output) << c.what;
    ASSERT_GE(host.output.size(), c.output.size()) << c.what;
    EXPECT_EQ(host.output.substr(0, c.output.size()), c.output) << c.what;
    EXPECT_TRUE(std::regex_match(host.output.substr(c.output.size()),
                                 std::regex("Runtime error 008 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << c.what << ": " << host.output;
  }
}

// A host that needs memory to write, as one that shows code page 437 on a UTF-8 terminal does.
class ConvertingHost : public FakeHost {
 public:
  int Write(Handle handle, const char* data, std::size_t size) override {
    std::string shown(data, size);
    shown.append(64, ' ');  // past a string's own room: from the heap
    return FakeHost::Write(handle, shown.data(), size);
  }
};

TEST(OutOfMemoryTest, MemoryThatRunsOutAgainInTheStopEndsTheProgram) {
  // Without memory for the host's writing either, the stop ends with 8 rather than stopping
  // again inside itself until the stack is gone.
  ConvertingHost host;
  int status = testing::RunToStop(host, [](Runtime& runtime) {
    runtime.set_program("test");
    g_memory = Memory::kGone;
    ::operator delete(::operator new(64));
  });
  g_memory = Memory::kPlenty;
  EXPECT_EQ(status, kNotEnoughMemory);
}

}  // namespace
}  // namespace core
