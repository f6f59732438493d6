#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string;

string row(int r) { return con::row_text(r); }
// Row r from column `from` (1-based), trailing blanks dropped.
string row_from(int r, int from) {
  string s = con::row_text(r).substr(from - 1);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}
void put_at(int r, int c, const char* text) {
  con::_settextposition(int16_t(r), int16_t(c));
  con::_outtext(text);
}
std::pair<int, int> position() {
  con::rccoord p = con::_gettextposition();
  return {p.row, p.col};
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { con::open_memory(""); }
};

TEST_F(ConsoleTest, StartsBlankInColour7WithWrapOn) {
  EXPECT_EQ(con::_gettextcolor(), 7);
  EXPECT_EQ(position(), std::make_pair(1, 1));
  EXPECT_EQ(con::_wrapon(con::_GWRAPON), con::_GWRAPON);
  for (int r : {1, 25}) EXPECT_EQ(row(r), string(80, ' '));
  EXPECT_EQ(con::cell(25, 80).attr, 0x07);
}

// Positions outside the screen are taken as its edge.
TEST_F(ConsoleTest, TextPositionIsClampedToTheScreen) {
  struct Case { int row, col, want_row, want_col; } cases[] = {
      {0, 0, 1, 1},     {-3, -200, 1, 1}, {26, 81, 25, 80},
      {32767, 5, 25, 5}, {12, 40, 12, 40}, {1, 80, 1, 80}};
  for (const Case& c : cases) {
    con::_settextposition(int16_t(c.row), int16_t(c.col));
    EXPECT_EQ(position(), std::make_pair(c.want_row, c.want_col))
        << c.row << "," << c.col;
  }
  put_at(0, 0, "x");
  EXPECT_EQ(con::cell(1, 1).ch, 'x');
}

TEST_F(ConsoleTest, TextTakesTheColourAndBlinkBit) {
  EXPECT_EQ(con::_settextcolor(4), 7);
  put_at(3, 10, "red");
  EXPECT_EQ(con::_settextcolor(19), 4);
  con::_outtext("b");
  EXPECT_EQ(con::_settextcolor(7 + 32), 19);  // only 0-31 exist
  EXPECT_EQ(con::_gettextcolor(), 7);
  EXPECT_EQ(row_from(3, 10), "redb");
  EXPECT_EQ(con::cell(3, 10).attr, 0x04);
  EXPECT_EQ(con::cell(3, 13).attr, 0x83);  // cyan, blinking, black background
  EXPECT_EQ(con::cell(3, 14).attr, 0x07);  // untouched
}

TEST_F(ConsoleTest, WrapOffCutsAtColumn80UntilTheNextLine) {
  con::_wrapon(con::_GWRAPOFF);
  put_at(5, 75, "ABCDEFGHIJ");
  EXPECT_EQ(row_from(5, 75), "ABCDEF");
  EXPECT_EQ(row(6), string(80, ' '));
  EXPECT_EQ(position(), std::make_pair(5, 80));
  con::_outtext("more");  // still beyond column 80: dropped
  EXPECT_EQ(row_from(5, 75), "ABCDEF");
  con::_outtext("\rZ");  // a carriage return ends the cut
  EXPECT_EQ(con::cell(5, 1).ch, 'Z');
  put_at(7, 79, "12345\nnext");  // and so does a line feed
  EXPECT_EQ(row_from(7, 79), "12");
  EXPECT_EQ(row_from(8, 1), "next");
  put_at(9, 80, "ab");  // and a new text position
  put_at(9, 80, "c");
  EXPECT_EQ(con::cell(9, 80).ch, 'c');
}

TEST_F(ConsoleTest, WrapOnGoesOnAtTheNextRow) {
  put_at(2, 78, "ABCDE");
  EXPECT_EQ(row_from(2, 78), "ABC");
  EXPECT_EQ(row_from(3, 1), "DE");
  EXPECT_EQ(position(), std::make_pair(3, 3));
}

TEST_F(ConsoleTest, MovingBelowRow25ScrollsTheScreenUp) {
  put_at(1, 1, "first");
  put_at(2, 1, "second");
  con::_settextcolor(2);
  put_at(25, 1, "last\nnew");
  EXPECT_EQ(row_from(1, 1), "second");
  EXPECT_EQ(row_from(24, 1), "last");
  EXPECT_EQ(row_from(25, 1), "new");
  EXPECT_EQ(con::cell(25, 80).attr, 0x02);  // the new row: current colour
  // A character written into column 80 of row 25 with wrapping on moves the
  // text on to a new bottom row, as DOS does.
  put_at(25, 80, "XY");
  EXPECT_EQ(con::cell(24, 80).ch, 'X');
  EXPECT_EQ(row_from(25, 1), "Y");
  EXPECT_EQ(row_from(23, 1), "last");
}

TEST_F(ConsoleTest, ClearScreenFillsWithTheColourAndHomes) {
  put_at(10, 10, "text");
  con::_settextcolor(19);
  con::_clearscreen(con::_GCLEARSCREEN);
  EXPECT_EQ(position(), std::make_pair(1, 1));
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      con::Cell cell = con::cell(r, c);
      ASSERT_EQ(cell.ch, 0x20);
      ASSERT_EQ(cell.attr, 0x83);
    }
  EXPECT_EQ(con::_gettextcolor(), 19);
}

TEST_F(ConsoleTest, VideoMode3ClearsInColour7) {
  con::_settextcolor(4);
  put_at(3, 3, "old");
  con::set_video_mode_3();
  EXPECT_EQ(con::_gettextcolor(), 7);
  EXPECT_EQ(position(), std::make_pair(1, 1));
  EXPECT_EQ(row(3), string(80, ' '));
  EXPECT_EQ(con::cell(3, 3).attr, 0x07);
}

TEST_F(ConsoleTest, StandardOutputIsTeletypeAtTheCursor) {
  con::printf("\n\n\n%22s%s", "", "WELCOME TO THE SET");
  EXPECT_EQ(row_from(4, 23), "WELCOME TO THE SET");
  EXPECT_EQ(position(), std::make_pair(4, 41));
  // Teletype output wraps even with wrapping off, and goes on below a line
  // that _outtext cut.
  con::_wrapon(con::_GWRAPOFF);
  put_at(6, 78, "abcdef");
  con::put_stdout("XY");
  EXPECT_EQ(row_from(6, 78), "abc");
  EXPECT_EQ(row_from(7, 1), "XY");
  con::put_stdout("\tT\b-\a");  // tab to column 9; backspace; bell: nothing
  EXPECT_EQ(row_from(7, 1), "XY      -");
  // A long message is not cut by the formatting buffer.
  string long_text(300, 'w');
  con::_settextposition(10, 1);
  EXPECT_EQ(con::printf("%s!", long_text.c_str()), 301);
  EXPECT_EQ(row_from(13, 1), string(300 - 240, 'w') + "!");
}

TEST_F(ConsoleTest, ReadBackOutsideTheScreen) {
  EXPECT_EQ(con::cell(0, 1).ch, 0);
  EXPECT_EQ(con::cell(1, 81).attr, 0);
  EXPECT_EQ(con::row_text(26), "");
}

// ---- Keys -----------------------------------------------------------------

TEST(ConsoleKeys, GetchGivesCodesWithoutEcho) {
  con::open_memory(string("y\0\x3b\x1b\r", 5));
  con::push_keys("N");
  for (int want : {int('y'), 0, 0x3b, 27, 13, int('N')}) EXPECT_EQ(con::getch(), want);
  EXPECT_EQ(row(1), string(80, ' '));
}

TEST(ConsoleKeys, GetcheEchoesCharactersButNotScanCodes) {
  con::open_memory(string("a\0\x48\xe1", 4));
  con::_settextposition(4, 62);
  EXPECT_EQ(con::getche(), 'a');
  EXPECT_EQ(con::getche(), 0);
  EXPECT_EQ(con::getche(), 0x48);  // the Up arrow's scan code: not shown
  EXPECT_EQ(con::getche(), 0xe1);
  EXPECT_EQ(row_from(4, 62), "a\xe1");
}

// The line editor: what each run of keys leaves in the buffer and on the
// screen after the prompt.
TEST(ConsoleKeys, GetsEditsOneLine) {
  struct Case { const char* name; string keys; int size; string line; } cases[] = {
      {"plain", "C:\\PAINT\r", 80, "C:\\PAINT"},
      {"line feed ends too", "ab\ncd\r", 80, "ab"},
      {"backspace takes back", "abx\bc\r", 80, "abc"},
      {"DEL as backspace", "abx\x7f\r", 80, "ab"},
      {"backspace on empty", "\b\bq\r", 80, "q"},
      {"full buffer refuses", "abcdefgh\bZ\r", 5, "abcZ"},
      {"size 1 takes nothing", "abc\r", 1, ""},
      {"keys without code ignored", string("a\0\x4b\0\x0dz\r", 7), 80, "az"},
      {"control keys ignored", "a\x1b\tb\r", 80, "ab"},
      {"CP437 bytes kept", "\x82t\xe9\r", 80, "\x82t\xe9"},
  };
  for (const Case& c : cases) {
    con::open_memory(c.keys);
    con::_settextposition(14, 5);
    con::_outtext("->");
    char buffer[80];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_EQ(con::gets(buffer, c.size), buffer) << c.name;
    EXPECT_EQ(string(buffer), c.line) << c.name;
    EXPECT_EQ(row_from(14, 5), "->" + c.line) << c.name;
    EXPECT_EQ(position(), std::make_pair(15, 1)) << c.name;  // Enter: new line
  }
}

TEST(ConsoleKeys, GetsWithoutRoomTakesNoKeys) {
  con::open_memory("x");
  char buffer[4];
  EXPECT_EQ(con::gets(nullptr, 4), nullptr);
  EXPECT_EQ(con::gets(buffer, 0), nullptr);
  EXPECT_EQ(con::getch(), 'x');
}

// ---- The end by Ctrl-C -----------------------------------------------------

TEST(ConsoleInterrupt, CtrlCAndEmptyKeysEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case { const char* name; string keys; bool line; } cases[] = {
      {"Ctrl-C at getch", "\x03", false},
      {"keys run out at getch", "", false},
      {"Ctrl-C in a line", "ab\x03", true},
      {"keys run out in a line", "ab", true},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          con::open_memory(c.keys);
          char buffer[10];
          if (c.line) con::gets(buffer, 10);
          else con::getch();
        },
        ::testing::ExitedWithCode(con::kInterruptStatus), "")
        << c.name;
  }
}

TEST(ConsoleInterrupt, CanThrowInsteadOfExiting) {
  bool before = con::throw_on_interrupt(true);
  EXPECT_FALSE(before);
  con::open_memory("ab\x03");
  con::_settextposition(3, 1);
  char buffer[10];
  EXPECT_THROW(con::gets(buffer, 10), con::Interrupted);
  EXPECT_EQ(row_from(3, 1), "ab^C");  // shown as DOS shows it
  EXPECT_EQ(position(), std::make_pair(4, 1));
  con::open_memory(string("\0\x03", 2));  // a scan code is no Ctrl-C
  EXPECT_EQ(con::getch(), 0);
  EXPECT_EQ(con::getch(), 3);
  EXPECT_THROW(con::getch(), con::Interrupted);
  EXPECT_TRUE(con::throw_on_interrupt(false));
}

// A program started from here that ended by Ctrl-C (exit status 130) has
// shown "^C" on the shared screen: this one ends too, without a second one.
TEST(ConsoleInterrupt, AStartedProgramEndedByCtrlCEndsThisOne) {
  bool before = con::throw_on_interrupt(true);
  con::open_memory("");
  put_at(3, 1, "menu");
  int runs = 0;
  EXPECT_EQ(con::run_program([&] { return ++runs, 4; }), 4);
  EXPECT_THROW(con::run_program([&] { return ++runs, con::kInterruptStatus; }),
               con::Interrupted);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(row_from(3, 1), "menu");
  EXPECT_EQ(row(4), string(80, ' '));
  con::throw_on_interrupt(before);
}

}  // namespace
