#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string;

// Each test draws on a console of its own, in memory.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { console.open_memory(""); }

  string row(int r) const { return console.row_text(r); }
  // Row r from column `from` (1-based), trailing blanks dropped.
  string row_from(int r, int from) const {
    string s = console.row_text(r).substr(from - 1);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  void put_at(int r, int c, const char* text) {
    console._settextposition(int16_t(r), int16_t(c));
    console._outtext(text);
  }
  std::pair<int, int> position() const {
    con::rccoord p = console._gettextposition();
    return {p.row, p.col};
  }

  con::Console console;
};
using ConsoleKeys = ConsoleTest;
using ConsoleInterrupt = ConsoleTest;

TEST_F(ConsoleTest, StartsBlankInColour7WithWrapOn) {
  EXPECT_EQ(console._gettextcolor(), 7);
  EXPECT_EQ(position(), std::make_pair(1, 1));
  EXPECT_EQ(console._wrapon(con::_GWRAPON), con::_GWRAPON);
  for (int r : {1, 25}) EXPECT_EQ(row(r), string(80, ' '));
  EXPECT_EQ(console.cell(25, 80).attr, 0x07);
}

// Positions outside the screen are taken as its edge.
TEST_F(ConsoleTest, TextPositionIsClampedToTheScreen) {
  struct Case { int row, col, want_row, want_col; } cases[] = {
      {0, 0, 1, 1},     {-3, -200, 1, 1}, {26, 81, 25, 80},
      {32767, 5, 25, 5}, {12, 40, 12, 40}, {1, 80, 1, 80}};
  for (const Case& c : cases) {
    console._settextposition(int16_t(c.row), int16_t(c.col));
    EXPECT_EQ(position(), std::make_pair(c.want_row, c.want_col))
        << c.row << "," << c.col;
  }
  put_at(0, 0, "x");
  EXPECT_EQ(console.cell(1, 1).ch, 'x');
}

TEST_F(ConsoleTest, TextTakesTheColourAndBlinkBit) {
  EXPECT_EQ(console._settextcolor(4), 7);
  put_at(3, 10, "red");
  EXPECT_EQ(console._settextcolor(19), 4);
  console._outtext("b");
  EXPECT_EQ(console._settextcolor(7 + 32), 19);  // only 0-31 exist
  EXPECT_EQ(console._gettextcolor(), 7);
  EXPECT_EQ(row_from(3, 10), "redb");
  EXPECT_EQ(console.cell(3, 10).attr, 0x04);
  EXPECT_EQ(console.cell(3, 13).attr, 0x83);  // cyan, blinking, black background
  EXPECT_EQ(console.cell(3, 14).attr, 0x07);  // untouched
}

TEST_F(ConsoleTest, WrapOffCutsAtColumn80UntilTheNextLine) {
  console._wrapon(con::_GWRAPOFF);
  put_at(5, 75, "ABCDEFGHIJ");
  EXPECT_EQ(row_from(5, 75), "ABCDEF");
  EXPECT_EQ(row(6), string(80, ' '));
  EXPECT_EQ(position(), std::make_pair(5, 80));
  console._outtext("more");  // still beyond column 80: dropped
  EXPECT_EQ(row_from(5, 75), "ABCDEF");
  console._outtext("\rZ");  // a carriage return ends the cut
  EXPECT_EQ(console.cell(5, 1).ch, 'Z');
  put_at(7, 79, "12345\nnext");  // and so does a line feed
  EXPECT_EQ(row_from(7, 79), "12");
  EXPECT_EQ(row_from(8, 1), "next");
  put_at(9, 80, "ab");  // and a new text position
  put_at(9, 80, "c");
  EXPECT_EQ(console.cell(9, 80).ch, 'c');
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
  console._settextcolor(2);
  put_at(25, 1, "last\nnew");
  EXPECT_EQ(row_from(1, 1), "second");
  EXPECT_EQ(row_from(24, 1), "last");
  EXPECT_EQ(row_from(25, 1), "new");
  EXPECT_EQ(console.cell(25, 80).attr, 0x02);  // the new row: current colour
  // A character written into column 80 of row 25 with wrapping on moves the
  // text on to a new bottom row, as DOS does.
  put_at(25, 80, "XY");
  EXPECT_EQ(console.cell(24, 80).ch, 'X');
  EXPECT_EQ(row_from(25, 1), "Y");
  EXPECT_EQ(row_from(23, 1), "last");
}

TEST_F(ConsoleTest, ClearScreenFillsWithTheColourAndHomes) {
  put_at(10, 10, "text");
  console._settextcolor(19);
  console._clearscreen(con::_GCLEARSCREEN);
  EXPECT_EQ(position(), std::make_pair(1, 1));
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      con::Cell cell = console.cell(r, c);
      ASSERT_EQ(cell.ch, 0x20);
      ASSERT_EQ(cell.attr, 0x83);
    }
  EXPECT_EQ(console._gettextcolor(), 19);
}

TEST_F(ConsoleTest, VideoMode3ClearsInColour7) {
  console._settextcolor(4);
  put_at(3, 3, "old");
  console.set_video_mode_3();
  EXPECT_EQ(console._gettextcolor(), 7);
  EXPECT_EQ(position(), std::make_pair(1, 1));
  EXPECT_EQ(row(3), string(80, ' '));
  EXPECT_EQ(console.cell(3, 3).attr, 0x07);
}

TEST_F(ConsoleTest, StandardOutputIsTeletypeAtTheCursor) {
  console.printf("\n\n\n%22s%s", "", "WELCOME TO THE SET");
  EXPECT_EQ(row_from(4, 23), "WELCOME TO THE SET");
  EXPECT_EQ(position(), std::make_pair(4, 41));
  // Teletype output wraps even with wrapping off, and goes on below a line
  // that _outtext cut.
  console._wrapon(con::_GWRAPOFF);
  put_at(6, 78, "abcdef");
  console.put_stdout("XY");
  EXPECT_EQ(row_from(6, 78), "abc");
  EXPECT_EQ(row_from(7, 1), "XY");
  console.put_stdout("\tT\b-\a");  // tab to column 9; backspace; bell: nothing
  EXPECT_EQ(row_from(7, 1), "XY      -");
  // A long message is not cut by the formatting buffer.
  string long_text(300, 'w');
  console._settextposition(10, 1);
  EXPECT_EQ(console.printf("%s!", long_text.c_str()), 301);
  EXPECT_EQ(row_from(13, 1), string(300 - 240, 'w') + "!");
}

TEST_F(ConsoleTest, ReadBackOutsideTheScreen) {
  EXPECT_EQ(console.cell(0, 1).ch, 0);
  EXPECT_EQ(console.cell(1, 81).attr, 0);
  EXPECT_EQ(console.row_text(26), "");
}

// ---- Keys -----------------------------------------------------------------

TEST_F(ConsoleKeys, GetchGivesCodesWithoutEcho) {
  console.open_memory(string("y\0\x3b\x1b\r", 5));
  console.push_keys("N");
  for (int want : {int('y'), 0, 0x3b, 27, 13, int('N')}) EXPECT_EQ(console.getch(), want);
  EXPECT_EQ(row(1), string(80, ' '));
}

TEST_F(ConsoleKeys, GetcheEchoesCharactersButNotScanCodes) {
  console.open_memory(string("a\0\x48\xe1", 4));
  console._settextposition(4, 62);
  EXPECT_EQ(console.getche(), 'a');
  EXPECT_EQ(console.getche(), 0);
  EXPECT_EQ(console.getche(), 0x48);  // the Up arrow's scan code: not shown
  EXPECT_EQ(console.getche(), 0xe1);
  EXPECT_EQ(row_from(4, 62), "a\xe1");
}

// The line editor: what each run of keys leaves in the buffer and on the
// screen after the prompt, and how many keys it refused with a bell.
TEST_F(ConsoleKeys, GetsEditsOneLine) {
  const string not_in_code_page = string(1, '\0') + char(con::kScanNotInCodePage);
  struct Case { const char* name; string keys; int size; string line; int bells; } cases[] = {
      {"plain", "C:\\PAINT\r", 80, "C:\\PAINT", 0},
      {"line feed ends too", "ab\ncd\r", 80, "ab", 0},
      {"backspace takes back", "abx\bc\r", 80, "abc", 0},
      {"DEL as backspace", "abx\x7f\r", 80, "ab", 0},
      {"backspace on empty", "\b\bq\r", 80, "q", 0},
      {"full buffer refuses", "abcdefgh\bZ\r", 5, "abcZ", 4},
      {"size 1 takes nothing", "abc\r", 1, "", 3},
      {"keys without code refused", string("a\0\x4b\0\x0dz\r", 7), 80, "az", 2},
      {"control keys refused", "a\x1b\tb\r", 80, "ab", 2},
      {"CP437 bytes kept", "\x82t\xe9\r", 80, "\x82t\xe9", 0},
      // c:\日本 typed: the ideographs are refused, not lost without a sign.
      {"characters CP437 lacks refused", "c:\\" + not_in_code_page + not_in_code_page + "\r", 80,
       "c:\\", 2},
  };
  for (const Case& c : cases) {
    console.open_memory(c.keys);
    const int bells_before = console.bells();
    console._settextposition(14, 5);
    console._outtext("->");
    char buffer[80];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_EQ(console.gets(buffer, c.size), buffer) << c.name;
    EXPECT_EQ(string(buffer), c.line) << c.name;
    EXPECT_EQ(row_from(14, 5), "->" + c.line) << c.name;
    EXPECT_EQ(position(), std::make_pair(15, 1)) << c.name;  // Enter: new line
    EXPECT_EQ(console.bells() - bells_before, c.bells) << c.name;
  }
}

TEST_F(ConsoleKeys, GetsWithoutRoomTakesNoKeys) {
  console.open_memory("x");
  char buffer[4];
  EXPECT_EQ(console.gets(nullptr, 4), nullptr);
  EXPECT_EQ(console.gets(buffer, 0), nullptr);
  EXPECT_EQ(console.getch(), 'x');
}

// ---- Ctrl-C ------------------------------------------------------------------

// Ctrl-C, or keys that run out, interrupt the console: "^C" at the cursor,
// and from then on nothing is drawn and every key read returns at once,
// for the program to pass up to its main.
TEST_F(ConsoleInterrupt, CtrlCAndEmptyKeysInterruptTheConsole) {
  struct Case { const char* name; string keys; bool line; } cases[] = {
      {"Ctrl-C at getch", "\x03", false},
      {"keys run out at getch", "", false},
      {"Ctrl-C in a line", "ab\x03", true},
      {"keys run out in a line", "ab", true},
  };
  for (const Case& c : cases) {
    console.open_memory(c.keys);
    console._settextposition(3, 1);
    EXPECT_FALSE(console.interrupted()) << c.name;
    char buffer[10];
    if (c.line) {
      EXPECT_EQ(console.gets(buffer, 10), nullptr) << c.name;
      EXPECT_EQ(string(buffer), "ab") << c.name;
    } else {
      EXPECT_EQ(console.getch(), con::kInterrupted) << c.name;
    }
    EXPECT_TRUE(console.interrupted()) << c.name;
    EXPECT_EQ(row_from(3, 1), c.line ? "ab^C" : "^C") << c.name;  // shown as DOS shows it
    EXPECT_EQ(position(), std::make_pair(4, 1)) << c.name;
    // Interrupted, the console draws nothing and takes no key.
    console.push_keys("yy");
    put_at(10, 1, "drawn");
    console._clearscreen(con::_GCLEARSCREEN);
    EXPECT_EQ(row(10), string(80, ' ')) << c.name;
    EXPECT_EQ(console.getch(), con::kInterrupted) << c.name;
    EXPECT_EQ(console.getche(), con::kInterrupted) << c.name;
    EXPECT_EQ(console.gets(buffer, 10), nullptr) << c.name;
    EXPECT_EQ(row_from(3, 1), c.line ? "ab^C" : "^C") << c.name;
  }
  // A scan code of 3 is no Ctrl-C; opening the backend again starts afresh.
  console.open_memory(string("\0\x03", 2));
  EXPECT_FALSE(console.interrupted());
  EXPECT_EQ(console.getch(), 0);
  EXPECT_EQ(console.getch(), 3);
  EXPECT_FALSE(console.interrupted());
}

// A program started from here that ended by Ctrl-C (exit status 130) has
// shown "^C" on the shared screen: this console is interrupted too, without
// a second one, and starts nothing more.
TEST_F(ConsoleInterrupt, AStartedProgramEndedByCtrlCInterruptsThisOne) {
  console.open_memory("");
  put_at(3, 1, "menu");
  int runs = 0;
  EXPECT_EQ(console.run_program([&] { return ++runs, 4; }), 4);
  EXPECT_FALSE(console.interrupted());
  EXPECT_EQ(console.run_program([&] { return ++runs, con::kInterruptStatus; }),
            con::kInterruptStatus);
  EXPECT_TRUE(console.interrupted());
  EXPECT_EQ(console.run_program([&] { return ++runs, 0; }), con::kInterruptStatus);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(row_from(3, 1), "menu");
  EXPECT_EQ(row(4), string(80, ' '));
}

// ---- Two consoles ------------------------------------------------------------

// Each console has its own screen, colour, position, wrap flag, keys and
// interruption: one's operations leave the other as it was.
TEST(ConsoleSideBySide, TwoMemoryConsolesKeepTheirOwnKeysAndScreens) {
  con::Console a, b;
  a.open_memory("a1");
  b.open_memory(string("\0\x3b" "b", 3));
  a._settextcolor(4);
  a._wrapon(con::_GWRAPOFF);
  a._settextposition(3, 78);
  a._outtext("left");
  b._settextposition(10, 5);
  b._outtext("right");
  b.push_keys("2");

  EXPECT_EQ(a.getche(), 'a');
  EXPECT_EQ(b.getch(), 0);  // F1's two codes: a's keys are not b's
  EXPECT_EQ(a.getche(), '1');
  EXPECT_EQ(b.getch(), 0x3b);
  EXPECT_EQ(b.getche(), 'b');
  EXPECT_EQ(a.getch(), con::kInterrupted);  // a's keys ran out, b's did not
  EXPECT_FALSE(b.interrupted());
  EXPECT_EQ(b.getch(), '2');

  EXPECT_EQ(a.row_text(3).substr(77), "lef");  // cut at column 80: a's wrap is off
  EXPECT_EQ(a.row_text(10), string(80, ' '));
  EXPECT_EQ(a.cell(3, 78).attr, 0x04);
  EXPECT_EQ(b.row_text(10).substr(4, 6), "rightb");
  EXPECT_EQ(b.row_text(3), string(80, ' '));
  EXPECT_EQ(b.cell(10, 5).attr, 0x07);
  EXPECT_EQ(a._gettextcolor(), 4);
  EXPECT_EQ(b._gettextcolor(), 7);
  EXPECT_EQ(b._wrapon(con::_GWRAPON), con::_GWRAPON);
  EXPECT_EQ(b._gettextposition().row, 10);
  EXPECT_EQ(b._gettextposition().col, 11);
}

}  // namespace
