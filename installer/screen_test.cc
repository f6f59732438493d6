// The screen routines on the in-memory console. abort_install needs the
// DOS layer's drives: its test is with the dialog's (dialog_test.cc).
#include "installer/screen.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/console/console.h"
#include "tests/support/case_name.h"

namespace {

uint8_t attr_of(int colour) { return static_cast<uint8_t>((colour & 15) | (colour & 16 ? 0x80 : 0)); }

TEST(PutTextAt, WritesInCurrentColourAndKeepsIt) {
  con::Console console;
  console.open_memory("");
  console._settextcolor(19);
  put_text_at(console, 3, 7, "Hello");
  EXPECT_EQ(console.row_text(3).substr(6, 5), "Hello");
  for (int c = 7; c <= 11; ++c) EXPECT_EQ(console.cell(3, c).attr, attr_of(19)) << c;
  EXPECT_EQ(console._gettextcolor(), 19);
  EXPECT_EQ(console.row_text(3).substr(0, 6), std::string(6, ' '));
}

TEST(PutTextAt, CutAtColumn80WithWrappingOff) {
  con::Console console;
  console.open_memory("");
  console._wrapon(con::_GWRAPOFF);
  put_text_at(console, 10, 75, "0123456789");
  EXPECT_EQ(console.row_text(10).substr(74), "012345");
  EXPECT_EQ(console.row_text(11), std::string(80, ' '));
}

TEST(BlankLine, WipesColumns7To77InCurrentColour) {
  con::Console console;
  console.open_memory("");
  console._wrapon(con::_GWRAPOFF);
  console._settextcolor(5);
  put_text_at(console, 12, 1, std::string(80, 'X').c_str());
  console._settextcolor(3);
  console._settextposition(12, 7);
  blank_line(console);
  const std::string row = console.row_text(12);
  EXPECT_EQ(row, std::string(6, 'X') + std::string(71, ' ') + "XXX");
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(console.cell(12, c).attr, attr_of(c >= 7 && c <= 77 ? 3 : 5)) << c;
  }
}

// Keys that must be passed over before the answer; none may show.
struct YesNoCase {
  const char* why;
  std::string keys;
  char answer;
  // Shown by gtest in place of the bytes.
  friend void PrintTo(const YesNoCase& c, std::ostream* os) { *os << c.why; }
};

class AskYesNo : public testing::TestWithParam<YesNoCase> {};

TEST_P(AskYesNo, WaitsSilentlyForAnAnswerKey) {
  const YesNoCase& c = GetParam();
  con::Console console;
  console.open_memory(c.keys);
  console._settextposition(5, 9);
  char answer = 0;
  EXPECT_EQ(ask_yes_no(console, answer), c.answer);
  EXPECT_EQ(answer, c.answer);
  for (int r = 1; r <= con::kRows; ++r) EXPECT_EQ(console.row_text(r), std::string(80, ' ')) << r;
  EXPECT_EQ(console._gettextposition().row, 5);
  EXPECT_EQ(console._gettextposition().col, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AskYesNo,
    testing::Values(YesNoCase{"lower y at once", "y", 'y'},
                    YesNoCase{"Enter, Escape, digits, blank", std::string("\r\x1b" "15 Y"), 'Y'},
                    YesNoCase{"F1 is 0 and scan 0x3B", std::string("\0\x3b", 2) + "n", 'n'},
                    // The scan codes of Alt+2 (0x79) and Shift+F6 (0x59) are
                    // the codes of "y" and "Y": they must not answer.
                    YesNoCase{"Alt+2 and Shift+F6", std::string("\0\x79\0\x59", 4) + "N", 'N'}),
    sv_test::CaseName());

}  // namespace
