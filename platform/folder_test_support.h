// For tests of files: a fresh folder for each test, removed after it, and
// what its files hold.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// Builds a folder for the running test in SetUp() and keeps its path in dir_, which the helpers
// resolve names against, so a derived SetUp() must call this one before using them.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("folder_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run with the same process id and test name may have left files here.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& content) {
    // The unnamed stream closes at the end of this statement, so a read after put() sees every
    // byte written.
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string content(const std::string& name) const {
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  /// The names in the folder.
  std::set<std::string> names() const {
    // Directory order is unspecified; the set sorts the names for comparison.
    std::set<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      n.insert(e.path().filename().string());
    return n;
  }

  std::filesystem::path dir_;
};
