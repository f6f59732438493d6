// How a GoogleTest test says that it cannot run here, and why.
//
// A test whose peer, data or host feature is missing (the shared corpus,
// /dev/full, root's rights...) is skipped with its reason, and CTest
// reports it as skipped (gtest_discover_tests matches "[  SKIPPED ]").
// Under CI (CI=true) the same skip is a failure, so that a green CI run
// shows that every test ran. tests/support/skip.py is the same rule for
// the test scripts.
//
//   if (!fs::exists(dir)) SV_SKIP() << "no sample files at " << dir;
//
// Like GTEST_SKIP() and FAIL(), it returns from the function it is in
// (a test body or SetUp), and takes a message with <<.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace sv_test {

// True when the environment says CI=true (or 1, or yes; any case), as
// skip.py decides.
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  std::string v = ci;
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "true" || v == "1" || v == "yes";
}

inline ::testing::TestPartResult::Type skip_result() {
  return under_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

// GTEST_SKIP()'s own heading is empty: gtest already prints "Skipped".
inline const char* skip_heading() {
  return under_ci() ? "Under CI every test must run, but this one would be skipped" : "";
}

}  // namespace sv_test

// GTEST_SKIP() with the CI rule: the same report, of another kind.
#define SV_SKIP() \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::sv_test::skip_heading(), ::sv_test::skip_result())
