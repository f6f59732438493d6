// The pure name helpers: 8.3 validity, DOS wildcard matching, _splitpath,
// strupr and the free-space override's syntax.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/names.h"

namespace {

TEST(DosNames, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The length limits are met from both sides: 12345678.123 fills 8 + 3 exactly, while PAINTBOX2
  // has nine characters before the dot and A.BCDE four after it. Bytes such as \x80 and \xE9 are
  // valid, but the tab and \x7F are not.
  const Case cases[] = {
      {"SOLVANE", true},     {"solvane", true},   {"PAINTBOX", true},  {"A.B", true},
      {"12345678.123", true}, {"SV-1_~!.$$$", true}, {"\x80\xE9.TXT", true},
      {"PAINTBOX2", false},  // nine characters
      {"A.BCDE", false},     {"A.B.C", false},    {"NAME.", false},    {".PROFILE", false},
      {".", false},          {"..", false},       {"", false},         {"TWO WORDS", false},
      {"A*", false},         {"A?", false},       {"A+B", false},      {"A,B", false},
      {"A;B", false},        {"A=B", false},      {"A[B]", false},     {"A|B", false},
      {"A\"B", false},       {"A<B", false},      {"A:B", false},      {"A\\B", false},
      {"A/B", false},        {"A\tB", false},     {"A\x7F", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::is_valid_name(c.name), c.valid) << c.name;
}

TEST(DosNames, WildcardsMatchByFields) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "SV.SYS", true},      {"*.*", "README", true},
      {"*.sys", "sv.SYS", true},    {"*.SYS", "SV.SY", false},
      {"*", "README", true},        {"*", "SV.SYS", false},  // "*" leaves the extension blank
      {"SV?.*", "SV.EXE", true},    // "?" also matches no character
      {"SV?.*", "SV1.EXE", true},   {"SV?.*", "SV12.EXE", false},
      {"A?C", "AC", false},         // ...but only at the end of a field
      {"S*X.EXE", "SVGEN.EXE", true},  // after "*" the field's rest is ignored
      {"IMAGE1.TIF", "image1.tif", true}, {"IMAGE1.TIF", "IMAGE2.TIF", false},
      {"*.*", ".", true},           {"*.*", "..", true},     {"*.EXE", "..", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::detail::matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(DosNames, SplitPath) {
  struct Case {
    const char* path;
    const char *drive, *dir, *fname, *ext;
  };
  // In each case the four pieces joined give the path back: the drive keeps its colon, the folder
  // its separators and the extension its dot. Only the last dot splits, so name.tar.gz gives
  // name.tar and .gz.
  const Case cases[] = {
      {"C:\\solvane\\", "C:", "\\solvane\\", "", ""},
      {"d:\\programs\\paintbox2\\", "d:", "\\programs\\paintbox2\\", "", ""},
      {"C:\\A\\B.TXT", "C:", "\\A\\", "B", ".TXT"},
      {"x/y/name.tar.gz", "", "x/y/", "name.tar", ".gz"},
      {"C:", "C:", "", "", ""},
      {"\\apps\\", "", "\\apps\\", "", ""},
      {"file", "", "", "file", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[dos::_MAX_DRIVE], dir[dos::_MAX_DIR], fname[dos::_MAX_FNAME], ext[dos::_MAX_EXT];
    dos::_splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(fname, c.fname) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

TEST(DosNames, SplitPathCutsAtTheBufferSizesAndSkipsNullOutputs) {
  // The folder part is 402 characters with both separators, so the cut shows only while _MAX_DIR
  // is below 403.
  std::string long_dir = "C:\\" + std::string(400, 'd') + "\\f.x";
  char dir[dos::_MAX_DIR];
  dos::_splitpath(long_dir.c_str(), nullptr, dir, nullptr, nullptr);
  EXPECT_EQ(std::strlen(dir), size_t(dos::_MAX_DIR - 1));
}

TEST(DosNames, StruprChangesOnlyAsciiLetters) {
  // An array, because strupr writes into the text it is given. The byte \xe9 has to come through
  // unchanged.
  char text[] = "c:\\solvane\\d\xe9mo-1";
  EXPECT_EQ(dos::strupr(text), text);
  EXPECT_STREQ(text, "C:\\SOLVANE\\D\xe9MO-1");
  EXPECT_EQ(dos::strupr(nullptr), nullptr);
}

TEST(DosNames, FreeSpaceOverrideSyntax) {
  using dos::detail::parse_free;
  auto f = parse_free("500,4,512");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->avail_clusters, 500);
  EXPECT_EQ(f->sectors_per_cluster, 4);
  EXPECT_EQ(f->bytes_per_sector, 512);
  // 65535 is the largest cluster count taken, as 65536 below is refused; the other two fields may
  // be zero.
  EXPECT_TRUE(parse_free("65535,0,0"));
  // The twenty-digit number exceeds even 64 bits, so it must be refused and not wrapped into
  // range. A space or a trailing letter also spoils the whole text.
  for (const char* bad : {"", "500", "500,4", "500,4,512,1", "65536,1,512", "-1,4,512",
                          "500, 4,512", "500,4,512x", "a,b,c", "99999999999999999999,1,1"})
    EXPECT_FALSE(parse_free(bad)) << bad;
}

}  // namespace
