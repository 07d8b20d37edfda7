// The faults of a real system for the POSIX tests of the built programs: a small tmpfs mounted
// on a directory (a full disk, a read-only file system; mounted only as root), and a program run
// as the unprivileged user nobody (permissions).
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace core::testing {

class SmallDisk {
 public:
  explicit SmallDisk(const std::string& where, const char* size) : where_(where) {
    std::string command =
        "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + where + "' 2>/dev/null";
    mounted_ = getuid() == 0 && std::system(command.c_str()) == 0;
  }
  ~SmallDisk() {
    // A disk left mounted outlives the test and keeps its directory from being removed.
    if (mounted_ && std::system(("umount '" + where_ + "'").c_str()) != 0) {
      ADD_FAILURE() << "cannot unmount " << where_;
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  bool MakeReadOnly() { return std::system(("mount -o remount,ro '" + where_ + "'").c_str()) == 0; }

 private:
  std::string where_;
  bool mounted_ = false;
};

// Runs a program as the unprivileged user nobody (setpriv, as root).
inline ProgramResult RunAsNobody(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& directory) {
  std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return RunProgram("/usr/bin/setpriv", words, directory);
}

}  // namespace core::testing
