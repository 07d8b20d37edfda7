#include "hosts/posix/stops.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace core {
namespace {

PendingFiles<char> g_temps;
volatile sig_atomic_t g_break = 0;

extern "C" void OnStopSignal(int) {
  if (g_break) {
    // Asked twice: the program is stuck somewhere, so stop here and now.
    RemovePendingTemps();
    _exit(255);
  }
  g_break = 1;
}

}  // namespace

void OpenStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Read-only, so that output to a closed standard output fails instead of vanishing.
      int null_fd = open("/dev/null", O_RDONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

void InstallStopHandlers() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns and the break is seen
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool StopRequested() {
  return g_break != 0;
}

PendingFiles<char>& PendingTemps() {
  return g_temps;
}

void RemovePendingTemps() {
  g_temps.RemoveAll([](const char* path) { unlink(path); });
}

}  // namespace core
