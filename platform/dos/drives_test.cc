// The drive table, name resolution, directories, files, find-first and the
// free-space query, on temporary folders as drives.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/drives_test_support.h"

namespace {

using dos_test::Drives;
namespace fs = std::filesystem;

using DosStart = Drives;

// load() picks the drive with the longest root that holds the working folder. For c/Apps/Sub both
// base (B:) and c (C:) qualify, and C: wins because its root is the longer string; B: is chosen
// only when the process starts in base itself.
TEST_F(DosStart, CurrentDriveIsTheDeepestRootHoldingTheWorkingFolder) {
  fs::create_directories(c + "/Apps/Sub");
  fs::create_directories(c + "/Long folder name/x");
  setenv("DOSDRIVE_B", base.c_str(), 1);  // B: holds C: too, less closely
  struct Case {
    std::string folder;
    std::string cwd;
    std::string host;  // the working folder afterwards
  };
  // The host column differs from the folder where the start moves the process. For "Long folder
  // name/x" the walk stops at the first name, so the visible part is empty and the process goes up
  // to c. "/" lies below no root, so the last fallback enters A:.
  const Case cases[] = {
      {c, "C:\\", c},
      {c + "/Apps/Sub", "C:\\APPS\\SUB", c + "/Apps/Sub"},
      {a, "A:\\", a},
      {base, "B:\\", base},
      // A name DOS cannot show ends the current directory above it.
      {c + "/Long folder name/x", "C:\\", c},
      {"/", "A:\\", a},  // on no drive: the root of A:
  };
  for (const Case& k : cases) {
    start_in(k.folder);
    EXPECT_EQ(cwd(), k.cwd) << k.folder;
    EXPECT_EQ(fs::current_path().string(), k.host) << k.folder;
  }
}

// An unset DOSDRIVE_A makes the start folder itself the root of A:, so nothing is left over for
// the current directory and it shows as "A:\".
TEST_F(DosStart, DriveADefaultsToTheStartFolder) {
  unsetenv("DOSDRIVE_A");
  fs::create_directories(base + "/disk");
  start_in(base + "/disk");
  EXPECT_EQ(cwd(), "A:\\");
  EXPECT_EQ(dos::host_path("A:\\X.TXT"), base + "/disk/X.TXT");
}

// realpath fails on the missing folder, so D: gets no root and does not exist; only A: has a
// default. The free-space query numbers drives from 1, so 4 is D:.
TEST_F(DosStart, AMapEntryThatIsNoFolderMeansNoDrive) {
  setenv("DOSDRIVE_D", (base + "/missing").c_str(), 1);
  start_in(c);
  dos::diskfree_t info;
  EXPECT_EQ(dos::_dos_getdiskfree(4, &info), 15u);
  EXPECT_EQ(dos::host_path("D:\\X"), "");
}

// Both fallbacks have to fail. A value that is set but names no folder does not give A: the start
// folder, and "/" lies below none of the mapped roots.
TEST_F(DosStart, RefusedWhenNoDriveCanBeMadeCurrent) {
  setenv("DOSDRIVE_A", (base + "/missing").c_str(), 1);
  fs::current_path("/");
  // init() loads the table only when it is not yet initialised. Without this reset it would answer
  // from a table read before the environment and working folder were changed.
  dos::testing::reset();
  EXPECT_FALSE(dos::init());
}

using DosPaths = Drives;

TEST_F(DosPaths, ResolveIgnoringCaseInsideTheDrive) {
  write(c + "/Apps/ReadMe.txt", "x");
  write(c + "/Apps/Long file name.txt", "x");
  write(c + "/apps.link/x", "x");
  struct Case {
    const char* dos;
    std::string host;  // empty: not found
  };
  // Only the last name of a path may be missing, and then it must be one DOS could create.
  // PAINTBOX2 has nine characters before the dot, so it is refused even as a new name. APPS.LINK
  // exists on the host, but its four-letter extension hides it and all below it.
  const Case cases[] = {
      {"C:\\APPS\\README.TXT", c + "/Apps/ReadMe.txt"},
      {"c:/apps/readme.txt", c + "/Apps/ReadMe.txt"},
      {"\\APPS\\NEW.TXT", c + "/Apps/NEW.TXT"},        // a new name as given
      {"APPS\\..\\..\\..\\APPS\\README.TXT", c + "/Apps/ReadMe.txt"},  // ".." stops at the root
      {"C:\\..", c},
      {"C:\\", c},
      {"C:", c},
      {"A:\\README.TXT", a + "/README.TXT"},
      {"C:\\NOPE\\README.TXT", ""},                     // a folder on the way is missing
      {"C:\\APPS\\README.TXT\\X", ""},                  // a file is no folder
      {"C:\\APPS\\LONG FILE NAME.TXT", ""},             // not an 8.3 name
      {"C:\\APPS.LINK\\X", ""},                         // an invisible folder
      {"C:\\PAINTBOX2", ""},
      {"E:\\X", ""},                                    // no such drive
      {"1:\\X", ""},
      {"", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(dos::host_path(k.dos), k.host) << k.dos;
}

// DOS names are code page 437; their host entries hold the same
// characters in UTF-8 ("\x82" is "é"), made so and found back so. Host
// names that are not UTF-8, or hold a character CP437 lacks, are not there.
TEST_F(DosPaths, HostNamesHoldCodePage437AsUtf8) {
  ASSERT_EQ(dos::mkdir("C:\\caf\x82"), 0);
  EXPECT_TRUE(fs::is_directory(c + "/caf\xC3\xA9"));
  EXPECT_FALSE(fs::exists(c + "/caf\x82"));
  ASSERT_EQ(dos::chdir("C:\\CAF\x82"), 0);  // upper-case ASCII, the same é
  // The table keeps the host spelling; getcwd() turns it back into code page 437 and then
  // upper-cases it. The \x82 must come through unchanged, not become the code for a capital É.
  EXPECT_EQ(cwd(), "C:\\CAF\x82");
  EXPECT_EQ(fs::current_path().string(), c + "/caf\xC3\xA9");

  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the "be" of "ber" would become part of the escape.
  const int handle = dos::creat("\x9A" "ber.txt");  // Über
  ASSERT_GE(handle, 0);
  dos::close(handle);
  EXPECT_TRUE(fs::exists(c + "/caf\xC3\xA9/\xC3\x9C" "ber.txt"));
  // The old name is found although its case differs on the host, while the new one is stored just
  // as given, here with a capital .TXT.
  ASSERT_EQ(dos::rename("\x9A" "BER.TXT", "\x9A" "\x84.TXT"), 0);  // Üä
  EXPECT_TRUE(fs::exists(c + "/caf\xC3\xA9/\xC3\x9C\xC3\xA4.TXT"));

  // Entries made on the host: one in UTF-8, one not UTF-8, one outside CP437.
  write(c + "/\xC3\xA9t\xC3\xA9.txt", "summer");  // été
  // A lone 0x82 is a UTF-8 continuation byte without a lead byte, so this host name cannot be
  // decoded. The next one is valid UTF-8 for a character that code page 437 does not have.
  write(c + "/RAW\x82.TXT", "x");
  write(c + "/\xE6\x97\xA5.TXT", "x");
  std::vector<std::string> seen;
  dos::find_t found;
  for (unsigned rc = dos::_dos_findfirst("C:\\*.TXT", dos::_A_NORMAL, &found); rc == 0;
       rc = dos::_dos_findnext(&found))
    seen.push_back(found.name);
  EXPECT_EQ(seen, std::vector<std::string>{"\x82T\x82.TXT"});
  EXPECT_EQ(dos::host_path("C:\\\x82T\x82.TXT"), c + "/\xC3\xA9t\xC3\xA9.txt");
  // The undecodable file is not seen, so the DOS name counts as free and maps to a different host
  // path, spelled in UTF-8. That is why the open below, which has no O_CREAT, must fail.
  EXPECT_EQ(dos::host_path("C:\\RAW\x82.TXT"), c + "/RAW\xC3\xA9.TXT");  // a new name
  EXPECT_LT(dos::open("C:\\RAW\x82.TXT", O_RDONLY), 0);

  // The interpreter's copy names its targets the same way.
  ASSERT_EQ(dos::system("copy C:\\\x82T\x82.TXT C:\\CAF\x82 > NUL.TXT"), 0);
  EXPECT_EQ(read(c + "/caf\xC3\xA9/\xC3\xA9t\xC3\xA9.txt"), "summer");
  // The star takes the base name of the source in its host spelling, so the copy keeps the
  // lower-case "été" and gets the extension as typed.
  ASSERT_EQ(dos::system("copy C:\\\x82T\x82.TXT C:\\CAF\x82\\*.BAK > NUL.TXT"), 0);
  EXPECT_EQ(read(c + "/caf\xC3\xA9/\xC3\xA9t\xC3\xA9.BAK"), "summer");
}

// Symbolic links inside a drive folder may lead within the drive, never
// out of it: what a link outside points at is neither found, listed, read,
// entered nor copied. A write under such a link's name replaces the link
// by a file of the drive, and what it led to stays as it was.
TEST_F(DosPaths, LinksLeadingOffTheDriveAreNotThere) {
  const std::string outside = base + "/outside";
  write(outside + "/secret.txt", "secret");
  write(c + "/apps/readme.txt", "inside");
  fs::create_directory_symlink(outside, c + "/OUT");
  fs::create_symlink(outside + "/secret.txt", c + "/SECRET.TXT");
  fs::create_symlink(outside + "/made.txt", c + "/MADE.TXT");  // target missing
  fs::create_symlink(a, c + "/DRIVEA");                        // another drive's folder
  fs::create_directory_symlink(c + "/apps", c + "/INSIDE");
  write(a + "/secret.txt", "from a");

  EXPECT_EQ(dos::host_path("C:\\INSIDE\\README.TXT"), c + "/INSIDE/readme.txt");
  for (const char* path : {"C:\\OUT\\SECRET.TXT", "C:\\DRIVEA\\SECRET.TXT", "C:\\OUT\\NEW.TXT"})
    EXPECT_EQ(dos::host_path(path), "") << path;
  // As the last part a link names itself, the entry a write replaces.
  EXPECT_EQ(dos::host_path("C:\\SECRET.TXT"), c + "/SECRET.TXT");

  EXPECT_EQ(dos::open("SECRET.TXT", O_RDONLY), -1);
  EXPECT_EQ(dos::open("SECRET.TXT", O_WRONLY | O_APPEND), -1);  // nothing there to append to
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::fopen("SECRET.TXT", "r+"), nullptr);
  EXPECT_EQ(dos::mkdir("OUT\\NEW"), -1);
  EXPECT_EQ(dos::chdir("OUT"), -1);
  EXPECT_EQ(dos::remove("SECRET.TXT"), -1);
  EXPECT_EQ(dos::spawnl(dos::P_WAIT, "OUT\\PROG.EXE", nullptr, nullptr), -1);

  dos::find_t found;
  std::vector<std::string> listed;
  for (unsigned rc = dos::_dos_findfirst("C:\\*.*", dos::_A_SUBDIR, &found); rc == 0;
       rc = dos::_dos_findnext(&found))
    listed.push_back(found.name);
  EXPECT_EQ(listed, (std::vector<std::string>{"APPS", "INSIDE"}));

  std::string said;
  dos::set_output([&](std::string_view text) { said += text; });
  EXPECT_EQ(dos::system("copy C:\\OUT\\*.* C:\\APPS"), 0);
  EXPECT_NE(said.find("File not found"), std::string::npos) << said;

  // Written: a create, a stream appended to, a copy.
  int made = dos::open("MADE.TXT", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(made, 0);
  EXPECT_EQ(::write(made, "made", 4), 4);
  EXPECT_EQ(dos::close(made), 0);
  FILE* more = dos::fopen("SECRET.TXT", "a");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(std::fputs("more", more), 1);
  EXPECT_EQ(dos::fclose(more), 0);
  write(a + "/copied.txt", "copied");
  fs::create_symlink(outside + "/copied.txt", c + "/COPIED.TXT");
  EXPECT_EQ(dos::system("copy A:\\COPIED.TXT C:\\"), 0);
  for (const auto& [name, bytes] : {std::pair{"MADE.TXT", "made"}, {"SECRET.TXT", "more"},
                                    {"COPIED.TXT", "copied"}}) {
    EXPECT_FALSE(fs::is_symlink(c + "/" + name)) << name;
    EXPECT_EQ(read(c + "/" + name), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(outside + "/made.txt"));
  EXPECT_FALSE(fs::exists(outside + "/copied.txt"));
  EXPECT_FALSE(fs::exists(outside + "/NEW"));
  EXPECT_EQ(read(outside + "/secret.txt"), "secret");
  EXPECT_EQ(read(a + "/secret.txt"), "from a");
}

TEST_F(DosPaths, EachDriveKeepsItsCurrentDirectory) {
  fs::create_directories(c + "/solvane/demo");
  fs::create_directories(a + "/disk1");
  EXPECT_EQ(dos::chdir("\\SOLVANE\\DEMO"), 0);
  EXPECT_EQ(cwd(), "C:\\SOLVANE\\DEMO");
  EXPECT_EQ(fs::current_path().string(), c + "/solvane/demo");

  EXPECT_EQ(dos::chdir("A:\\DISK1"), 0);  // another drive's: the current one stays
  EXPECT_EQ(cwd(), "C:\\SOLVANE\\DEMO");
  unsigned drives = 0, drive = 0;
  // Drives count from 1 here, so 1 is A:. Selecting it moves the host working folder to the
  // directory that the earlier chdir only recorded for A:.
  dos::_dos_setdrive(1, &drives);
  EXPECT_EQ(drives, 26u);
  dos::_dos_getdrive(&drive);
  EXPECT_EQ(drive, 1u);
  EXPECT_EQ(cwd(), "A:\\DISK1");
  EXPECT_EQ(fs::current_path().string(), a + "/disk1");
  EXPECT_EQ(dos::host_path("X"), a + "/disk1/X");
  EXPECT_EQ(dos::host_path("C:X"), c + "/solvane/demo/X");  // relative to C:'s directory

  dos::_dos_setdrive(5, &drives);  // E: does not exist: nothing changes
  dos::_dos_getdrive(&drive);
  EXPECT_EQ(drive, 1u);
  dos::_dos_setdrive(3, &drives);
  EXPECT_EQ(cwd(), "C:\\SOLVANE\\DEMO");
  EXPECT_EQ(dos::chdir(".."), 0);
  EXPECT_EQ(cwd(), "C:\\SOLVANE");
  EXPECT_EQ(dos::chdir("NOPE"), -1);
  EXPECT_EQ(errno, ENOENT);

  // "C:\SOLVANE" takes 10 characters and a terminator, 11 bytes in all, so it does not fit in 8
  // and getcwd() returns null instead of a cut-off path.
  char small[8];
  EXPECT_EQ(dos::getcwd(small, sizeof small), nullptr);
}

TEST_F(DosPaths, MakeAndRemoveDirectoriesAsDosDoes) {
  EXPECT_EQ(dos::mkdir("solvane"), 0);
  EXPECT_TRUE(fs::is_directory(c + "/solvane"));  // created with the case given
  EXPECT_EQ(dos::mkdir("SOLVANE"), -1);           // there already, whatever the case
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::mkdir("NOPE\\SUB"), -1);
  EXPECT_EQ(errno, ENOENT);
  // A name that DOS cannot hold gives ENOENT, as a missing parent does; EACCES is for a name that
  // is already taken.
  EXPECT_EQ(dos::mkdir("PAINTBOX2"), -1);
  EXPECT_EQ(errno, ENOENT);

  ASSERT_EQ(dos::chdir("SOLVANE"), 0);
  // Removing it would leave the drive's current directory pointing at nothing, so the refusal
  // holds even though the folder is still empty.
  EXPECT_EQ(dos::rmdir("\\SOLVANE"), -1);  // the current directory
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::mkdir("DEMO"), 0);
  write(c + "/solvane/DEMO/F.TXT", "x");
  EXPECT_EQ(dos::rmdir("DEMO"), -1);  // not empty
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::rmdir("DEMO\\F.TXT"), -1);  // not a directory
  EXPECT_EQ(dos::rmdir("\\"), -1);
  fs::remove(c + "/solvane/DEMO/F.TXT");
  EXPECT_EQ(dos::rmdir("demo"), 0);
  // The current directory must move up first, or the rmdir below would be refused like the one
  // above.
  EXPECT_EQ(dos::chdir(".."), 0);
  EXPECT_EQ(dos::rmdir("SOLVANE"), 0);
  EXPECT_FALSE(fs::exists(c + "/solvane"));
}

TEST_F(DosPaths, FilesByHandleAndStream) {
  int h = dos::creat("TEST.EXT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(::write(h, "unpacked", 8), 8);
  EXPECT_EQ(dos::close(h), 0);
  EXPECT_EQ(read(c + "/TEST.EXT"), "unpacked");
  EXPECT_NE(fcntl(h = dos::open("test.ext", O_RDONLY), F_GETFD) & FD_CLOEXEC, 0);
  char buffer[16] = {};
  EXPECT_EQ(::read(h, buffer, sizeof buffer), 8);
  EXPECT_EQ(::lseek(h, 2, SEEK_SET), 2);
  EXPECT_EQ(::read(h, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "pac");
  dos::close(h);
  dos::close(dos::creat("test.ext"));  // empties the same file
  EXPECT_EQ(read(c + "/TEST.EXT"), "");
  EXPECT_FALSE(fs::exists(c + "/test.ext"));

  EXPECT_EQ(dos::open("MISSING.TXT", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  fs::create_directories(c + "/DIR");
  EXPECT_EQ(dos::open("DIR", O_RDONLY), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::creat("BAD NAME.TXT"), -1);

  write(c + "/LIST.MSG", "a.pk b.pk\n");
  FILE* list = dos::fopen("list.msg", "rt");
  ASSERT_NE(list, nullptr);
  char name[80];
  EXPECT_EQ(std::fscanf(list, "%79s", name), 1);
  EXPECT_STREQ(name, "a.pk");
  std::fclose(list);
  EXPECT_EQ(dos::fopen("NONE.MSG", "rt"), nullptr);
  FILE* out = dos::fopen("NEW.CFG", "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::fputs("DRIVER=VGA640", out), 1);
  EXPECT_FALSE(fs::exists(c + "/NEW.CFG"));  // the name comes at the close
  EXPECT_EQ(dos::fclose(out), 0);
  EXPECT_EQ(read(c + "/NEW.CFG"), "DRIVER=VGA640");
}

TEST_F(DosPaths, DeleteAndRenameAsDosDoes) {
  write(c + "/test.ext", "new");
  write(c + "/Packed.Dat", "old");
  fs::create_directories(c + "/DIR");
  // The host's rename would silently replace the existing file, so the layer must check for the
  // target first, whatever its case.
  EXPECT_EQ(dos::rename("TEST.EXT", "PACKED.DAT"), -1);  // never onto an entry
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::remove("PACKED.DAT"), 0);
  EXPECT_FALSE(fs::exists(c + "/Packed.Dat"));
  EXPECT_EQ(dos::remove("PACKED.DAT"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::remove("DIR"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::rename("TEST.EXT", "packed.dat"), 0);
  EXPECT_EQ(read(c + "/packed.dat"), "new");
  // A rename never crosses drives; EXDEV tells the caller to copy instead.
  EXPECT_EQ(dos::rename("PACKED.DAT", "A:\\PACKED.DAT"), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(dos::rename("PACKED.DAT", "DIR\\MOVED.DAT"), 0);  // files may move
  EXPECT_EQ(read(c + "/DIR/MOVED.DAT"), "new");
  EXPECT_EQ(dos::rename("MISSING", "X"), -1);
  EXPECT_EQ(errno, ENOENT);

  write(c + "/LOCKED.TXT", "x");
  // Taking away the owner's write permission is what makes a file read-only in DOS terms. The
  // host's unlink looks at the folder's permissions and not the file's, so the layer must test
  // this itself.
  fs::permissions(c + "/LOCKED.TXT", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(dos::remove("LOCKED.TXT"), -1);  // read-only, whoever asks
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::creat("LOCKED.TXT"), -1);
  EXPECT_EQ(errno, EACCES);
  // The "r+" modes belong here because they can write, although they neither create nor truncate.
  // The final read below shows that no attempt emptied the file.
  for (const char* mode : {"w", "wb", "a", "r+", "rb+"}) {
    EXPECT_EQ(dos::fopen("LOCKED.TXT", mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  int h = dos::open("LOCKED.TXT", O_RDONLY);
  EXPECT_GE(h, 0);
  dos::close(h);
  FILE* f = dos::fopen("LOCKED.TXT", "rb");
  EXPECT_NE(f, nullptr);
  if (f) std::fclose(f);
  EXPECT_EQ(read(c + "/LOCKED.TXT"), "x");
}

using DosFind = Drives;

// Collects the names of a whole search and hands back the code of the first call separately,
// because callers tell a path that cannot be searched (2) from a search without matches (18).
std::vector<std::string> find_all(const char* pattern, unsigned attributes, unsigned* first_rc) {
  std::vector<std::string> names;
  dos::find_t f;
  unsigned rc = *first_rc = dos::_dos_findfirst(pattern, attributes, &f);
  for (; rc == 0; rc = dos::_dos_findnext(&f)) names.push_back(f.name);
  // Only a search that started has to end in 18; a failed first call skips the loop and leaves its
  // own code in rc.
  if (*first_rc == 0) {
    EXPECT_EQ(rc, 18u);
  }
  return names;
}

TEST_F(DosFind, WildcardsAndTheDirectoryMask) {
  write(a + "/sv.sys", "12345");
  write(a + "/Mouse.SYS", "");
  write(a + "/svgen.exe", "");
  write(a + "/README", "");
  write(a + "/long name.sys", "");   // invisible
  write(a + "/toolong.sysx", "");    // invisible
  fs::create_directories(a + "/demo.sys");
  fs::create_directories(a + "/sub/inner");
  write(a + "/sub/f.txt", "");
  struct Case {
    const char* pattern;
    unsigned attributes;
    unsigned rc;
    std::vector<std::string> names;
  };
  // _A_SUBDIR adds directories to the files, it does not replace them. "*" without a dot matches
  // only names without an extension, and "?" also matches no character at all, so SV?.* finds
  // SV.SYS but not SVGEN.EXE. The code is 18 when the folder is there but nothing fits, and 2 when
  // the path itself leads nowhere.
  const Case cases[] = {
      {"A:\\*.SYS", dos::_A_NORMAL, 0, {"MOUSE.SYS", "SV.SYS"}},
      {"a:\\*.sys", dos::_A_SUBDIR, 0, {"DEMO.SYS", "MOUSE.SYS", "SV.SYS"}},
      {"A:\\*.*", dos::_A_NORMAL, 0, {"MOUSE.SYS", "README", "SV.SYS", "SVGEN.EXE"}},
      {"A:\\*", dos::_A_NORMAL, 0, {"README"}},
      {"A:\\SV?.*", dos::_A_NORMAL, 0, {"SV.SYS"}},
      {"A:\\*.XYZ", dos::_A_NORMAL, 18, {}},
      {"A:\\DEMO.SYS", dos::_A_NORMAL, 18, {}},     // a directory, not asked for
      {"A:\\DEMO.SYS", dos::_A_SUBDIR, 0, {"DEMO.SYS"}},
      {"A:\\SUB\\*.*", dos::_A_SUBDIR, 0, {".", "..", "F.TXT", "INNER"}},
      {"A:\\SUB\\*.*", dos::_A_NORMAL, 0, {"F.TXT"}},
      {"A:\\LONG NAME.SYS", dos::_A_NORMAL, 2, {}},
      {"A:\\NOPE\\*.*", dos::_A_NORMAL, 2, {}},
      {"A:\\", dos::_A_SUBDIR, 2, {}},
      {"E:\\*.*", dos::_A_NORMAL, 2, {}},
  };
  for (const Case& k : cases) {
    // 99 is none of the expected codes, so a result that was never set would show.
    unsigned rc = 99;
    EXPECT_EQ(find_all(k.pattern, k.attributes, &rc), k.names) << k.pattern;
    EXPECT_EQ(rc, k.rc) << k.pattern;
  }
}

TEST_F(DosFind, RecordHoldsSizeAttributesAndDosTime) {
  write(c + "/sv.sys", "12345");
  fs::create_directories(c + "/solvane");
  fs::permissions(c + "/sv.sys", fs::perms::owner_write, fs::perm_options::remove);
  struct tm t = {};
  t.tm_year = 1995 - 1900, t.tm_mon = 5, t.tm_mday = 17, t.tm_hour = 13, t.tm_min = 45,
  t.tm_sec = 30, t.tm_isdst = -1;
  // The two entries are the access and modification times. mktime() reads the fields as local
  // time, so the expected stamp does not depend on the time zone of the test machine.
  struct timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (c + "/sv.sys").c_str(), times, 0), 0);

  dos::find_t f;
  ASSERT_EQ(dos::_dos_findfirst("SV.SYS", dos::_A_NORMAL, &f), 0u);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.attrib, dos::_A_ARCH | dos::_A_RDONLY);
  // The date packs years since 1980, month and day: 1995 gives 15, and June is 6 here although
  // tm_mon counts it as 5.
  EXPECT_EQ(f.wr_date, (15 << 9) | (6 << 5) | 17);
  // Seconds are stored in steps of two to fit five bits, so 30 becomes 15.
  EXPECT_EQ(f.wr_time, (13 << 11) | (45 << 5) | 15);
  ASSERT_EQ(dos::_dos_findfirst("C:\\solvane", dos::_A_SUBDIR, &f), 0u);
  EXPECT_EQ(f.attrib, dos::_A_SUBDIR);
  EXPECT_STREQ(f.name, "SOLVANE");
}

TEST_F(DosFind, SearchesRunSideBySideAndForeignRecordsEnd) {
  for (const char* n : {"1.A", "2.A", "1.B", "2.B"}) write(c + "/" + n, "");
  dos::find_t x, y;
  // Each search keeps its own position, so stepping x and y in turn must not disturb the other.
  ASSERT_EQ(dos::_dos_findfirst("*.A", 0, &x), 0u);
  ASSERT_EQ(dos::_dos_findfirst("*.B", 0, &y), 0u);
  EXPECT_EQ(dos::_dos_findnext(&x), 0u);
  EXPECT_STREQ(x.name, "2.A");
  EXPECT_EQ(dos::_dos_findnext(&y), 0u);
  EXPECT_STREQ(y.name, "2.B");
  EXPECT_EQ(dos::_dos_findnext(&x), 18u);
  EXPECT_EQ(dos::_dos_findnext(&x), 18u);  // and stays ended

  dos::find_t junk;
  // A record that no search filled in must simply end, not be taken as a reference to a running
  // search.
  std::memset(&junk, 0x5A, sizeof junk);
  EXPECT_EQ(dos::_dos_findnext(&junk), 18u);
  // A search its caller left open is dropped once 32 more have started.
  ASSERT_EQ(dos::_dos_findfirst("*.A", 0, &x), 0u);
  // The first call on x returned 1.A, so 2.A is still to come; getting 18 below proves that the
  // search was dropped and had not just run out.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(dos::_dos_findfirst("*.B", 0, &y), 0u);
  EXPECT_EQ(dos::_dos_findnext(&x), 18u);
}

using DosFree = Drives;

// A host whose file system reports what the test wants.
struct FreeHost : dos::Host {
  // Both counts are in blocks of `unit` bytes.
  uint64_t blocks = 0, avail = 0, unit = 4096;
  int statvfs(const std::string&, struct statvfs* info) override {
    std::memset(info, 0, sizeof *info);
    info->f_frsize = unit;
    info->f_blocks = blocks;
    info->f_bavail = avail;
    return 0;
  }
};

TEST_F(DosFree, OverrideGivesExactlyItsValues) {
  // The override is read when the table is loaded, so it has to be set before start_in.
  setenv("DOSDRIVE_C_FREE", "500,4,512", 1);
  setenv("DOSDRIVE_A_FREE", "not,a,number", 1);  // ignored, with a warning
  start_in(c);
  dos::diskfree_t info{};
  // Drive 0 means the current drive, here C:. The override has no total of its own, so the 500
  // free clusters also serve as the total.
  ASSERT_EQ(dos::_dos_getdiskfree(0, &info), 0u);
  EXPECT_EQ(info.avail_clusters, 500);
  EXPECT_EQ(info.sectors_per_cluster, 4);
  EXPECT_EQ(info.bytes_per_sector, 512);
  EXPECT_EQ(info.total_clusters, 500);
  ASSERT_EQ(dos::_dos_getdiskfree(1, &info), 0u);
  EXPECT_EQ(info.bytes_per_sector, 512);  // the host's space
  EXPECT_EQ(dos::_dos_getdiskfree(2, &info), 15u);
  EXPECT_EQ(dos::_dos_getdiskfree(27, &info), 15u);
}

TEST_F(DosFree, HostSpaceScaledIntoSixteenBitFields) {
  FreeHost fake;
  dos::set_host(&fake);
  struct Case {
    uint64_t total_mib, avail_mib;
    uint16_t total, avail, sectors;
  };
  // The cluster size doubles until the total fits in 16 bits, up to 64 sectors. 1 GiB in 16 KiB
  // clusters would be 65536, one too many, so it gets 32 KiB clusters and 32768 of them. 100 GiB
  // does not fit even so and is capped at 65535, while 1 MiB free on it is still counted exactly,
  // as 32.
  const Case cases[] = {
      {16, 1, 32768, 2048, 1},            // small disks have 512-byte clusters
      {1024, 1000, 32768, 32000, 64},     // 1 GiB: 32 KiB clusters
      {100 * 1024, 50 * 1024, 65535, 65535, 64},  // capped near 2 GiB
      {100 * 1024, 1, 65535, 32, 64},
      {0, 0, 0, 0, 1},
  };
  for (const Case& k : cases) {
    // 256 blocks of 4096 bytes make 1 MiB, so 16 MiB is 4096 blocks.
    fake.blocks = k.total_mib * 256;
    fake.avail = k.avail_mib * 256;
    dos::diskfree_t info{};
    ASSERT_EQ(dos::_dos_getdiskfree(3, &info), 0u);
    EXPECT_EQ(info.total_clusters, k.total) << k.total_mib;
    EXPECT_EQ(info.avail_clusters, k.avail) << k.total_mib;
    EXPECT_EQ(info.sectors_per_cluster, k.sectors) << k.total_mib;
    EXPECT_EQ(info.bytes_per_sector, 512);
  }
}

}  // namespace
