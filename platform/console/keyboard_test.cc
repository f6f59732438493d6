#include "platform/console/keyboard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/console/console.h"

namespace {

using std::string;

string key(char scan) { return string(1, '\0') + scan; }

struct Translated {
  string codes;
  std::size_t taken;
};
Translated translate(const string& in, bool complete = true) {
  Translated t;
  t.taken = con::translate_key(in, complete, t.codes);
  return t;
}

// The sequences of xterm, VT220 and the Linux console, and the DOS codes
// they must give.
TEST(KeyTranslation, SequencesBecomeDosCodes) {
  struct Case { const char* name; string in; string codes; } cases[] = {
      {"letter", "y", "y"},
      {"Enter", "\r", "\r"},
      {"Ctrl-C stays a key", "\x03", "\x03"},
      {"DEL is Backspace", "\x7f", "\b"},
      {"NUL is Ctrl-@, a key pair", string(1, '\0'), key(3)},
      {"Up, CSI", "\x1b[A", key(72)},
      {"Up, SS3", "\x1bOA", key(72)},
      {"Down", "\x1b[B", key(80)},
      {"Right", "\x1b[C", key(77)},
      {"Left", "\x1b[D", key(75)},
      {"Home, xterm", "\x1b[H", key(71)},
      {"Home, VT220", "\x1b[1~", key(71)},
      {"Home, rxvt", "\x1b[7~", key(71)},
      {"End", "\x1b[4~", key(79)},
      {"End, SS3", "\x1bOF", key(79)},
      {"Insert", "\x1b[2~", key(82)},
      {"Delete", "\x1b[3~", key(83)},
      {"PgUp", "\x1b[5~", key(73)},
      {"PgDn", "\x1b[6~", key(81)},
      {"F1, SS3", "\x1bOP", key(59)},
      {"F1, VT220", "\x1b[11~", key(59)},
      {"F1, Linux console", "\x1b[[A", key(59)},
      {"F5, Linux console", "\x1b[[E", key(63)},
      {"F5", "\x1b[15~", key(63)},
      {"F6", "\x1b[17~", key(64)},
      {"F10", "\x1b[21~", key(68)},
      {"F11", "\x1b[23~", key(char(133))},
      {"F12", "\x1b[24~", key(char(134))},
      {"Shift-F1", "\x1b[1;2P", key(84)},
      {"Ctrl-F10", "\x1b[21;5~", key(103)},
      {"Alt-F12", "\x1b[24;3~", key(char(140))},
      {"Ctrl-Right", "\x1b[1;5C", key(116)},
      {"Ctrl-Home", "\x1b[1;5H", key(119)},
      {"Shift-Up is Up", "\x1b[1;2A", key(72)},
      {"Shift-Tab", "\x1b[Z", key(15)},
      {"keypad Enter", "\x1bOM", "\r"},
      {"UTF-8 e acute", "\xc3\xa9", "\x82"},
      {"UTF-8 box corner", "\xe2\x94\x8c", "\xda"},
      // What code page 437 lacks is a key the programs refuse, not lost.
      {"euro sign, not in CP437", "\xe2\x82\xac", key(char(con::kScanNotInCodePage))},
      {"CJK ideograph", "\xe6\x97\xa5", key(char(con::kScanNotInCodePage))},
      {"O with stroke (CP850, not CP437)", "\xc3\x98", key(char(con::kScanNotInCodePage))},
      {"four-byte emoji", "\xf0\x9f\x98\x80", key(char(con::kScanNotInCodePage))},
      {"stray continuation", "\x80", key(char(con::kScanNotInCodePage))},
      {"terminal report: not a key", "\x1b[?62;22c", ""},
      {"unknown CSI key", "\x1b[99~", ""},
  };
  for (const Case& c : cases) {
    Translated t = translate(c.in);
    EXPECT_EQ(t.codes, c.codes) << c.name;
    EXPECT_EQ(t.taken, c.in.size()) << c.name;
  }
}

// A sequence may arrive in pieces; until it is known to be complete the
// translation waits, then a lone ESC is the Escape key.
TEST(KeyTranslation, UnfinishedSequencesWaitThenCountAsEscape) {
  struct Case { string in; std::size_t complete_taken; string complete_codes; } cases[] = {
      {"\x1b", 1, "\x1b"},
      {"\x1b[", 2, key(26)},  // no more came: Alt-[
      {"\x1bO", 2, key(24)},  // Alt-O
      {"\x1b[1;5", 1, "\x1b"},
      {"\x1b[[", 1, "\x1b"},
      {"\xe2\x94", 2, key(char(con::kScanNotInCodePage))},  // a cut UTF-8 character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate(c.in, false).taken, 0u) << c.in;
    Translated t = translate(c.in, true);
    EXPECT_EQ(t.taken, c.complete_taken) << c.in;
    EXPECT_EQ(t.codes, c.complete_codes) << c.in;
  }
  // A control byte inside a CSI ends it at once: Escape, then the bytes.
  for (const char* in : {"\x1b[\x03", "\x1bO\x03", "\x1b[[\x03", "\x1b[1;\x03"}) {
    Translated t = translate(in, false);
    EXPECT_EQ(t.codes, "\x1b") << in + 1;
    EXPECT_EQ(t.taken, 1u) << in + 1;
  }
}

// Escape and a key that arrive together are one Alt key, as DOS gives it:
// 0 and the scan code, Shift making no difference; so Alt-1 never picks
// menu choice 1.
TEST(KeyTranslation, EscapeWithAKeyIsAnAltKey) {
  struct Case { string in; string codes; } cases[] = {
      {"\x1b" "1", key(120)},   {"\x1b" "0", key(char(129))}, {"\x1b=", key(char(131))},
      {"\x1b" "a", key(30)},    {"\x1b" "A", key(30)},           {"\x1bq", key(16)},
      {"\x1bp", key(25)},       {"\x1bz", key(44)},           {"\x1bm", key(50)},
      {"\x1b!", key(120)},      {"\x1b/", key(53)},           {"\x1b`", key(41)},
      {"\x1b\\", key(43)},     {"\x1b]", key(27)},           {"\x1b\x7f", key(14)},
      {"\x1b\r", key(28)},      {"\x1b\t", key(char(165))},
  };
  for (const Case& c : cases) {
    for (bool complete : {false, true}) {
      Translated t = translate(c.in, complete);
      EXPECT_EQ(t.codes, c.codes) << c.in.substr(1);
      EXPECT_EQ(t.taken, 2u) << c.in.substr(1);
    }
  }
  // A key without an Alt code on DOS: Escape, then the key on its own.
  for (string in : {string("\x1b "), string("\x1b\x03"), string("\x1b\x1b"), string("\x1b\xc3\xa9")}) {
    Translated t = translate(in, false);
    EXPECT_EQ(t.codes, "\x1b");
    EXPECT_EQ(t.taken, 1u);
  }
  // ESC O and ESC [ followed by more are still the sequences.
  EXPECT_EQ(translate("\x1bOP").codes, key(59));
  EXPECT_EQ(translate("\x1b[A").codes, key(72));
}

// Whatever arrives, the translation takes at least one byte and never more
// than it was given, so the key reader always makes progress.
TEST(KeyTranslation, AnyInputMakesProgress) {
  std::mt19937 random(437);
  const string alphabet = string("\x1b[O;~0123456789ABCDHPZ\x7f\xc3\xa9\xe2\x94", 22) + "a";
  for (int round = 0; round < 20000; ++round) {
    string in;
    int length = 1 + int(random() % 8);
    for (int i = 0; i < length; ++i) {
      in += (random() % 4 == 0) ? char(random() % 256)
                                : alphabet[random() % alphabet.size()];
    }
    while (!in.empty()) {
      string codes;
      std::size_t taken = con::translate_key(in, true, codes);
      ASSERT_GE(taken, 1u);
      ASSERT_LE(taken, in.size());
      in.erase(0, taken);
    }
  }
}

}  // namespace
