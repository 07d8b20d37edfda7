// A small tmpfs mounted on a directory, for the faults of a real disk (a full disk, a read-only
// file system) in the POSIX tests of the built programs. Mounted only as root.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace listio::testing {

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

}  // namespace listio::testing
