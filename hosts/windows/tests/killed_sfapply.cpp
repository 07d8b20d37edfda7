// Sfapply on the Windows host, ended at once (TerminateProcess, status 137 as a POSIX kill
// shows) just before its nth call to the host (SFAPPLY_KILL_AT=n), for the test that kills it
// at every step. Without SFAPPLY_KILL_AT it prints how many calls a whole run makes, as
// "calls N" on standard error, at its end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/listing/with_resolver.h"
#include "hosts/windows/win_host.h"
#include "sfapply/sfapply.h"

namespace {

using core::FileId;
using core::Handle;

// Puts a counter between the applier and the Windows host: every override but Exit calls Step
// first, then passes its arguments to WinHost and hands back the answer unchanged. main takes the
// call to stop at from the environment and runs the applier on this host. A host method without an
// override here does not itself advance the count.
class KilledHost : public core::WithResolver<core::WinHost> {
 public:
  explicit KilledHost(long kill_at) : kill_at_(kill_at) {}

  int OpenRead(const std::string& path, Handle* handle) override {
    Step();
    // The qualified name bypasses virtual dispatch; a plain OpenRead would call this override
    // again without end.
    return WinHost::OpenRead(path, handle);
  }
  int EnterArea(const std::string& host_dir) override {
    Step();
    return WinHost::EnterArea(host_dir);
  }
  int OpenAreaFile(const std::string& path, Handle* handle, FileId* id) override {
    Step();
    return WinHost::OpenAreaFile(path, handle, id);
  }
  int RestrictLike(Handle output, Handle source) override {
    Step();
    return WinHost::RestrictLike(output, source);
  }
  int CreateTemp(const std::string& target, Handle* handle, std::string* temp) override {
    Step();
    return WinHost::CreateTemp(target, handle, temp);
  }
  int CommitTemp(Handle handle, const std::string& temp, const std::string& target) override {
    Step();
    return WinHost::CommitTemp(handle, temp, target);
  }
  int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                  const FileId& expected) override {
    Step();
    return WinHost::ReplaceTemp(handle, temp, target, expected);
  }
  int RecoverBackup(const std::string& target, Backup* found) override {
    Step();
    return WinHost::RecoverBackup(target, found);
  }
  int Settle() override {
    Step();
    return WinHost::Settle();
  }
  void DiscardTemp(const std::string& temp) override {
    // Cleanup counts as a step too, so a run can end with the temporary file still there.
    Step();
    WinHost::DiscardTemp(temp);
  }
  int Remove(const std::string& path) override {
    Step();
    return WinHost::Remove(path);
  }
  int Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) override {
    Step();
    return WinHost::Read(handle, buffer, size, got);
  }
  int Write(Handle handle, const char* data, std::size_t size) override {
    Step();
    return WinHost::Write(handle, data, size);
  }
  int Close(Handle handle) override {
    Step();
    return WinHost::Close(handle);
  }
  // Not counted itself, so the total covers just the calls at which a run can be ended. It is
  // printed first because WinHost::Exit does not return.
  [[noreturn]] void Exit(int status) override {
    if (kill_at_ == 0) std::fprintf(stderr, "calls %ld\n", calls_);
    WinHost::Exit(status);
  }

 private:
  void Step() {
    // Counts from 1: with kill_at_ 3, two calls go through and the third never reaches WinHost.
    // TerminateProcess runs no destructors or exit handlers, so nothing is tidied up.
    if (++calls_ == kill_at_) TerminateProcess(GetCurrentProcess(), 137);
  }

  // 0 never matches, as calls_ is at least 1 when compared.
  long kill_at_;
  long calls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* kill_at = std::getenv("SFAPPLY_KILL_AT");
  // Text that is not a number gives 0 from atol, and so a whole, counted run.
  KilledHost host(kill_at ? std::atol(kill_at) : 0);
  core::Runtime runtime(host);
  sfapply::Applier applier(runtime);
  applier.Run(core::CommandArguments(argc, argv));
}
