#pragma once
// A file held open by another program that does not let it be deleted or replaced, as a
// resident virus scanner or a copy program holds it: reading and writing shared, delete
// not. The hold ends after `how_long`, on a thread of its own; the object waits for that
// end when it goes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tovra::testing {

class HeldFile {
 public:
  HeldFile(const std::filesystem::path& p, std::chrono::milliseconds how_long) {
    h_ = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
    t_ = std::thread([this, how_long] {
      std::this_thread::sleep_for(how_long);
      CloseHandle(h_);
    });
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { t_.join(); }

 private:
  HANDLE h_;
  std::thread t_;
};

}  // namespace tovra::testing
