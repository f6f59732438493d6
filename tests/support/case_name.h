// Names for the cases of a parameterised GoogleTest test, made from the
// case table itself, so that a case keeps its name from build to build
// (ctest -R, CI history) and says what it is:
//
//   INSTANTIATE_TEST_SUITE_P(Boundaries, DialogSpace, testing::Values(...),
//                            sv_test::CaseName());
//
// The name is the case as gtest prints it (its PrintTo, which gives the
// case's description), letters and digits kept, every other run of
// characters one '_': "880 units refuse the package" names the case
// 880_units_refuse_the_package. Two cases that print alike stop the test
// program at its start (gtest refuses duplicate names), so a table cannot
// lose a case to a clash.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace sv_test {

inline std::string case_name(const std::string& description) {
  std::string name;
  bool gap = false;
  for (unsigned char c : description) {
    if (std::isalnum(c)) {
      if (gap && !name.empty()) name += '_';
      name += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "unnamed" : name;
}

struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return case_name(testing::PrintToString(info.param));
  }
};

}  // namespace sv_test
