// Sfapply on the POSIX host, killed with SIGKILL just before its nth call to the host
// (SFAPPLY_KILL_AT=n), for the test that kills it at every step. Without SFAPPLY_KILL_AT it
// prints how many calls a whole run makes, as "calls N" on standard error, at its end.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/system_host.h"
#include "sfapply/sfapply.h"

namespace {

// Wraps the real host and passes each call on unchanged, but counts the ones that call Step()
// first. The count goes up before the call is passed on, so with n = 3 the first two counted calls
// are complete and the third never starts. SIGKILL cannot be caught, so no destructor or clean-up
// runs and the disk stays as those calls left it.
class KilledHost : public core::Host {
 public:
  explicit KilledHost(long kill_at) : kill_at_(kill_at) {}

  int OpenRead(const std::string& path, core::Handle* handle) override {
    Step();
    return host_.OpenRead(path, handle);
  }
  int EnterArea(const std::string& host_dir) override {
    Step();
    return host_.EnterArea(host_dir);
  }
  void LeaveArea() override { host_.LeaveArea(); }
  int OpenAreaFile(const std::string& path, core::Handle* handle, core::FileId* id) override {
    Step();
    return host_.OpenAreaFile(path, handle, id);
  }
  // Passed on without a step, as are the other queries below that lack one: they neither move the
  // count nor serve as a place to be killed.
  int RestrictLike(core::Handle output, core::Handle source) override {
    return host_.RestrictLike(output, source);
  }
  int OwnedLike(core::Handle file, core::Handle like) override {
    return host_.OwnedLike(file, like);
  }
  std::string_view RefusalReason() override { return host_.RefusalReason(); }
  int CheckReplace(const std::string& target) override { return host_.CheckReplace(target); }
  int CreateTemp(const std::string& target, core::Handle* handle, std::string* temp) override {
    Step();
    return host_.CreateTemp(target, handle, temp);
  }
  int CommitTemp(core::Handle handle, const std::string& temp, const std::string& target) override {
    Step();
    return host_.CommitTemp(handle, temp, target);
  }
  // One step stands for the whole replacement, so a kill falls before it or at the next counted
  // call, not in the middle.
  int ReplaceTemp(core::Handle handle, const std::string& temp, const std::string& target,
                  const core::FileId& expected) override {
    Step();
    return host_.ReplaceTemp(handle, temp, target, expected);
  }
  int RecoverBackup(const std::string& target, Backup* found) override {
    Step();
    return host_.RecoverBackup(target, found);
  }
  int CommitError() override { return host_.CommitError(); }
  int Settle() override {
    Step();
    return host_.Settle();
  }
  void DiscardTemp(const std::string& temp) override {
    Step();
    host_.DiscardTemp(temp);
  }
  int Remove(const std::string& path) override {
    Step();
    return host_.Remove(path);
  }
  int Read(core::Handle handle, char* buffer, std::size_t size, std::size_t* got) override {
    Step();
    return host_.Read(handle, buffer, size, got);
  }
  int Seek(core::Handle handle, std::uint64_t offset) override {
    Step();
    return host_.Seek(handle, offset);
  }
  int Write(core::Handle handle, const char* data, std::size_t size) override {
    Step();
    return host_.Write(handle, data, size);
  }
  int Close(core::Handle handle) override {
    Step();
    return host_.Close(handle);
  }
  bool IsCharDevice(core::Handle handle) override { return host_.IsCharDevice(handle); }
  std::size_t BufferSize() override { return host_.BufferSize(); }
  // Hands out the inner host's own name layer, so lookups made through it bypass Step() and are
  // not counted.
  core::Names& names() override { return host_.names(); }
  int Stat(const std::string& path, core::Kind* kind) override { return host_.Stat(path, kind); }
  std::string CanonicalPath(const std::string& path) override { return host_.CanonicalPath(path); }
  bool BreakRequested() override { return host_.BreakRequested(); }
  [[noreturn]] void Exit(int status) override {
    // Must come before the inner Exit, which does not return. Standard error keeps the count out
    // of the program's normal output.
    if (kill_at_ == 0) std::fprintf(stderr, "calls %ld\n", calls_);
    host_.Exit(status);
  }

 private:
  void Step() {
    // The count is 1 at the first call, so a kill_at_ of 0 never matches. A number beyond the last
    // call does not match either: the run then ends normally, which is how the test knows it has
    // tried every step.
    if (++calls_ == kill_at_) kill(getpid(), SIGKILL);
  }

  core::SystemHost host_;  // its name layer asks it directly
  long kill_at_;
  long calls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* kill_at = std::getenv("SFAPPLY_KILL_AT");
  // Unset gives 0, and so does text that is not a number, since atol returns 0 for it: nothing is
  // killed and the count is printed.
  KilledHost host(kill_at ? std::atol(kill_at) : 0);
  core::Runtime runtime(host);
  sfapply::Applier applier(runtime);
  applier.Run(core::CommandArguments(argc, argv));
}
