// Test drives: temporary host folders as A: and C:, the map set through the
// environment and read again for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/testing.h"

namespace dos_test {

namespace fs = std::filesystem;

// Gives each test its own empty A: and C: folders and removes them afterwards. SetUp clears
// inherited drive variables before setting these two, then starts the layer, since the map must be
// in place by then. TearDown withdraws the test's hooks, deletes the folders and resets the layer.
inline void clear_map() {
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string var = std::string("DOSDRIVE_") + l;
    unsetenv(var.c_str());
    unsetenv((var + "_FREE").c_str());
  }
}

class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sv-dos-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Links in the temporary path are resolved, so that tests can compare it with paths the host
    // reports.
    base = fs::canonical(pattern).string();
    a = base + "/a";
    c = base + "/c";
    fs::create_directories(a);
    fs::create_directories(c);
    clear_map();
    setenv("DOSDRIVE_A", a.c_str(), 1);
    setenv("DOSDRIVE_C", c.c_str(), 1);
    start_in(c);
  }

  void TearDown() override {
    dos::set_host(nullptr);
    dos::set_output(nullptr);
    dos::set_clear_screen(nullptr);
    // Leaves the test's folder before it is deleted, since start_in made it the process's working
    // folder.
    fs::current_path("/");
    fs::remove_all(base);
    clear_map();
    dos::testing::reset();
  }

  // Starts the layer afresh with `folder` as the working folder.
  void start_in(const std::string& folder) {
    fs::current_path(folder);
    dos::testing::reset();
    // A failed assertion returns from this helper only, not from the test calling it.
    ASSERT_TRUE(dos::init());
  }

  static void write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  static std::string cwd() {
    char buffer[dos::_MAX_PATH];
    return dos::getcwd(buffer, sizeof buffer) ? buffer : "(null)";
  }

  std::string base, a, c;
};

}  // namespace dos_test
