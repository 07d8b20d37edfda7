// The temporary files a process still has to remove: published when created, withdrawn when
// renamed into place or discarded, and removed by whatever ends the process, a signal or
// console handler included. Removal only reads the slots and calls the remover, so it is safe
// where little else is (a POSIX signal handler).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace core {

template <typename Char>
class PendingFiles {
 public:
  void Publish(const std::basic_string<Char>& path) {
    Char* copy = new Char[path.size() + 1];
    path.copy(copy, path.size());
    copy[path.size()] = 0;
    for (auto& slot : slots_) {
      Char* empty = nullptr;
      if (slot.compare_exchange_strong(empty, copy)) return;
    }
    // No slot left (never: a host waits for its commits before it has this many outputs in
    // hand): the file is still removed on every path but a signal.
    delete[] copy;
  }

  void Withdraw(const std::basic_string<Char>& path) {
    for (auto& slot : slots_) {
      Char* held = slot.load();
      if (held && path == held) {
        slot.store(nullptr);
        delete[] held;
        return;
      }
    }
  }

  // Whether the path is one of the files still pending.
  bool Holds(const std::basic_string<Char>& path) const {
    for (const auto& slot : slots_) {
      const Char* held = slot.load();
      if (held && path == held) return true;
    }
    return false;
  }

  template <typename Remove>
  void RemoveAll(Remove remove) {
    for (auto& slot : slots_) {
      if (Char* path = slot.load()) remove(path);
    }
  }

 private:
  static constexpr std::size_t kSlots = 512;
  std::atomic<Char*> slots_[kSlots] = {};
};

}  // namespace core
