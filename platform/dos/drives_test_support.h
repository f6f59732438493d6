// Test drives for GoogleTest: the fixture Drives makes fresh temporary
// drives A: and C: for each test and starts the layer on C:.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/temp_drives_test_support.h"
#include "platform/dos/dos_test_support.h"

namespace dos_test {

/// Per test: fresh drives, the layer started on C:, and the host, output
/// and cls of the layer put back afterwards.
class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_ = std::make_unique<TempDrives>();
    base = drives_->base;
    a = drives_->a;
    c = drives_->c;
    start_in(c);
  }

  void TearDown() override {
    dos::set_host(nullptr);
    dos::set_output(nullptr);
    dos::set_clear_screen(nullptr);
    drives_.reset();
    clear_map();
    dos::testing::reset();
  }

  // Starts the layer afresh with `folder` as the working folder.
  void start_in(const std::string& folder) { ASSERT_TRUE(TempDrives::start_in(folder)); }

  static void write(const std::string& path, const std::string& bytes) {
    TempDrives::write(path, bytes);
  }
  static std::string read(const std::string& path) { return TempDrives::read(path); }

  static std::string cwd() {
    char buffer[dos::_MAX_PATH];
    return dos::getcwd(buffer, sizeof buffer) ? buffer : "(null)";
  }

  std::string base, a, c;

 private:
  std::unique_ptr<TempDrives> drives_;
};

}  // namespace dos_test
