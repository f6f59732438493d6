#include "installer/unpack_list.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <map>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "installer/installer_test_support.h"
#include "platform/console/console.h"
#include "platform/dos/host.h"

using namespace installer_test;

namespace {

using Failures = std::vector<UnpackFailure>;

class UnpackList : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test, named so that the DOS layer sees it (8.3).
    dir_ = fresh_target("U" + std::to_string(++counter_));
    console.open_memory("");
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  void put_packed(const std::string& name, const std::string& original) {
    write_file(at(name), pack_stored(original));
  }

  // The screen rows of this test's console.
  std::string screen_row(int row) const { return installer_test::screen_row(console, row); }

  con::Console console;
  std::string dir_;
  static inline int counter_ = 0;
};

const std::string kHelp = "Press F1 for help on any menu.\r\n";
const std::string kText(9000, 'x');  // more than two 4,096-byte blocks

TEST_F(UnpackList, UnpacksEveryNameInOrderAndDeletesTheList) {
  // Names several to a line, spread over lines, with tabs and a ^Z end.
  put_packed("SVHELP.HLP", kHelp);
  put_packed("SVTEXT.MSG", kText);
  put_packed("SVEMPTY.DAT", "");
  write_file(at("LIST.MSG"), "SVHELP.HLP\tSVTEXT.MSG\r\n\r\n  SVEMPTY.DAT\r\n\x1A");

  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "list.msg", &tally), 0);
  EXPECT_TRUE(tally.ok());
  EXPECT_EQ(tally.unpacked, 3);
  EXPECT_EQ(read_file(at("SVHELP.HLP")), kHelp);
  EXPECT_EQ(read_file(at("SVTEXT.MSG")), kText);
  EXPECT_EQ(read_file(at("SVEMPTY.DAT")), "");
  EXPECT_FALSE(exists(at("LIST.MSG")));
  EXPECT_FALSE(exists(at("test.ext")));
  EXPECT_EQ(screen_row(1), "");  // nothing to say
}

TEST_F(UnpackList, EmptyOrBlankListUnpacksNothing) {
  for (const char* body : {"", " \r\n\t\r\n"}) {
    write_file(at("LIST.MSG"), body);
    UnpackTally tally;
    EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
    EXPECT_TRUE(tally.ok());
    EXPECT_EQ(tally.unpacked, 0);
    EXPECT_FALSE(exists(at("LIST.MSG")));
  }
  EXPECT_EQ(screen_row(1), "");
}

TEST_F(UnpackList, MissingListIsReportedWithoutALineBreak) {
  put_packed("SVHELP.HLP", kHelp);
  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "nolist.msg", &tally), -1);
  EXPECT_FALSE(tally.list_opened);
  EXPECT_FALSE(tally.ok());
  EXPECT_EQ(screen_row(1), "Unable to get nolist.msg file");
  EXPECT_EQ(console._gettextposition().row, 1);
  EXPECT_EQ(read_file(at("SVHELP.HLP")), pack_stored(kHelp));
}

TEST_F(UnpackList, MissingSecondOfThreeStopsTheList) {
  put_packed("ONE.DAT", "one");
  put_packed("THREE.DAT", "three");
  write_file(at("LIST.MSG"), "ONE.DAT TWO.DAT THREE.DAT");

  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_EQ(read_file(at("ONE.DAT")), "one");
  EXPECT_EQ(read_file(at("THREE.DAT")), pack_stored("three"));  // not reached
  EXPECT_FALSE(exists(at("LIST.MSG")));
  EXPECT_EQ(screen_row(1), "Unable to open compress input file");
  EXPECT_EQ(console._gettextposition().row, 2);  // the message ends its line
  EXPECT_TRUE(tally.stopped);
  EXPECT_EQ(tally.failed, (Failures{{"TWO.DAT", UnpackError::kMissing}}));
}

// Every kind of damage the decoder refuses: each file is reported, kept as
// it was, and the next name still follows.
TEST_F(UnpackList, DamagedFilesAreReportedOnOneLineAndKept) {
  const std::string good = pack_stored("good data");
  const std::string damaged[] = {
      std::string("\x00\x04\x01\x02", 4),          // 4 bytes: too short
      std::string("\x00\x07", 2) + good.substr(2), // dictionary byte 7
      std::string("\x02\x04", 2) + good.substr(2), // literal byte 2
      good.substr(0, good.size() - 2),             // end code cut off
  };
  std::string list;
  for (int i = 0; i < 4; ++i) {
    std::string name = "BAD" + std::to_string(i) + ".DAT";
    write_file(at(name), damaged[i]);
    list += name + " ";
  }
  put_packed("GOOD.DAT", "good data");
  write_file(at("LIST.MSG"), list + "GOOD.DAT");

  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(read_file(at("BAD" + std::to_string(i) + ".DAT")), damaged[i]) << i;
  EXPECT_EQ(read_file(at("GOOD.DAT")), "good data");
  EXPECT_FALSE(exists(at("test.ext")));
  EXPECT_EQ(tally.failed.size(), 4u);
  EXPECT_FALSE(tally.stopped);
  // The messages follow each other without a break: 4 x 32 characters wrap
  // once at column 80.
  EXPECT_EQ(console.row_text(1) + screen_row(2),
            "Error in compressed file : BAD0.DAT !Error in compressed file : BAD1.DAT !"
            "Error in compressed file : BAD2.DAT !Error in compressed file : BAD3.DAT !");
}

TEST_F(UnpackList, ListInTheParentNamesFilesInTheCurrentDirectory) {
  // The demo's list: "..\svfile2.msg" lies above, its names are here.
  write_file(dir_ + "/SVFILE2.MSG", "IMAGE2.TIF");
  write_file(at("IMAGE2.TIF"), "stale");  // not touched: another folder
  fresh_target(dir_.substr(dir_.rfind('/') + 1) + "/DEMO");
  // fresh_target made C:\Un\DEMO the current directory.
  const std::string demo = dir_ + "/DEMO";
  write_file(demo + "/IMAGE2.TIF", pack_stored("II*\0 image"));

  EXPECT_EQ(unpack_list(console, "..\\svfile2.msg"), 0);
  EXPECT_EQ(read_file(demo + "/IMAGE2.TIF"), "II*\0 image");
  EXPECT_EQ(read_file(at("IMAGE2.TIF")), "stale");
  EXPECT_FALSE(exists(dir_ + "/SVFILE2.MSG"));
  EXPECT_FALSE(exists(demo + "/test.ext"));
}

TEST_F(UnpackList, TemporaryFileThatCannotBeMadeStopsTheList) {
  put_packed("ONE.DAT", "one");
  put_packed("TWO.DAT", "two");
  write_file(at("LIST.MSG"), "ONE.DAT TWO.DAT");

  FaultyHost host;  // no new file: a read-only disk
  host.open_error = [](const std::string&, int flags) { return flags & O_CREAT ? EACCES : 0; };
  dos::set_host(&host);
  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  dos::set_host(nullptr);
  EXPECT_EQ(screen_row(1), "Unable to create temporary file test.ext");
  EXPECT_EQ(read_file(at("ONE.DAT")), pack_stored("one"));
  EXPECT_EQ(read_file(at("TWO.DAT")), pack_stored("two"));
  EXPECT_TRUE(tally.stopped);
  EXPECT_EQ(tally.failed, (Failures{{"ONE.DAT", UnpackError::kNoTemporary}}));
  EXPECT_FALSE(exists(at("LIST.MSG")));
}

// A TEST.EXT of the user's (a file or a folder) is never emptied or
// removed: the unpacker takes the next free name for its temporary file.
TEST_F(UnpackList, ExistingTestExtIsKept) {
  write_file(at("TEST.EXT"), "the user's own");
  std::filesystem::create_directory(at("TEST1.EXT"));
  put_packed("ONE.DAT", "one");
  write_file(at("LIST.MSG"), "ONE.DAT");

  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_TRUE(tally.ok());
  EXPECT_EQ(tally.temporary, "test2.ext");
  EXPECT_EQ(read_file(at("ONE.DAT")), "one");
  EXPECT_EQ(read_file(at("TEST.EXT")), "the user's own");
  EXPECT_TRUE(std::filesystem::is_directory(at("TEST1.EXT")));
  EXPECT_FALSE(exists(at("test2.ext")));
}

// A name with a drive or a separator would reach the diskette or a folder
// outside the target; these, and names that are no DOS name, are reported
// each on a line of its own, left alone, and the list goes on.
TEST_F(UnpackList, OnlyBareNamesOfThisDirectoryAreUnpacked) {
  // Outside the current folder: the root of C: and the diskette.
  write_file(root_c() + "/PACKED.DAT", pack_stored("root"));
  write_file(root_a() + "/SVMAIN.MNU", pack_stored("diskette"));
  put_packed("ONE.DAT", "one");
  put_packed("TWO.DAT", "two");
  const std::vector<std::string> outside = {
      "A:\\SVMAIN.MNU", "a:SVMAIN.MNU", "\\PACKED.DAT", "..\\PACKED.DAT",
      "../PACKED.DAT", "C:\\PACKED.DAT", "SUB\\X.DAT", ".", "..", "*.DAT", "ONE?.DAT",
      "LONGERNAME.DAT"};
  // A damaged file first: its message ends without a line break.
  write_file(at("BAD.DAT"), "bad");
  std::string list = "BAD.DAT ONE.DAT";
  for (const std::string& name : outside) list += "\r\n" + name;
  write_file(at("LIST.MSG"), list + "\r\nTWO.DAT");

  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_EQ(read_file(at("ONE.DAT")), "one");
  EXPECT_EQ(read_file(at("TWO.DAT")), "two");  // the list went on
  EXPECT_EQ(read_file(root_c() + "/PACKED.DAT"), pack_stored("root"));
  EXPECT_EQ(read_file(root_a() + "/SVMAIN.MNU"), pack_stored("diskette"));
  EXPECT_FALSE(exists(root_c() + "/test.ext"));
  EXPECT_FALSE(tally.stopped);
  EXPECT_EQ(tally.unpacked, 2);
  Failures expected = {{"BAD.DAT", UnpackError::kDamaged}};
  for (const std::string& name : outside) expected.push_back({name, UnpackError::kNotBare});
  EXPECT_EQ(tally.failed, expected);
  EXPECT_EQ(screen_row(1), "Error in compressed file : BAD.DAT !");
  for (size_t i = 0; i < outside.size(); ++i)
    EXPECT_EQ(screen_row(static_cast<int>(i) + 2),
              "Not a file of this directory : " + outside[i] + " !");
  EXPECT_EQ(screen_row(static_cast<int>(outside.size()) + 2), "");
}

TEST_F(UnpackList, NamesAreTakenInTheOrderWritten) {
  const std::vector<std::string> names = {"Z.DAT", "B.DAT", "M.DAT", "A.DAT", "K.DAT"};
  for (const std::string& name : names) put_packed(name, name);
  write_file(at("LIST.MSG"), "Z.DAT\r\n\r\n\tB.DAT M.DAT\r\nA.DAT\n  K.DAT");
  // The packed files in the order they are opened.
  std::vector<std::string> opened;
  FaultyHost host;
  host.open_error = [&](const std::string& path, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY && path.ends_with(".DAT"))
      opened.push_back(path.substr(path.rfind('/') + 1));
    return 0;
  };
  dos::set_host(&host);
  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  dos::set_host(nullptr);
  EXPECT_TRUE(tally.ok());
  EXPECT_EQ(opened, names);
}

TEST_F(UnpackList, NameOverSeventyNineCharactersIsRefused) {
  put_packed("ONE.DAT", "one");
  const std::string long_name(100, 'N');
  write_file(at("LIST.MSG"), long_name + " ONE.DAT");

  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_EQ(read_file(at("ONE.DAT")), "one");
  ASSERT_EQ(tally.failed.size(), 1u);
  EXPECT_EQ(screen_row(1).substr(0, 21), "File name too long : ");
  EXPECT_FALSE(tally.ok());
}

TEST_F(UnpackList, FailedWriteKeepsThePackedFile) {
  // A file-size limit makes the second 4,096-byte block a short write, as a
  // full disk would.
  const std::string packed = pack_stored(kText);
  write_file(at("SVTEXT.MSG"), packed);
  write_file(at("LIST.MSG"), "SVTEXT.MSG");
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 6000;
  setrlimit(RLIMIT_FSIZE, &small);
  UnpackTally tally;
  int16_t result = unpack_list(console, "LIST.MSG", &tally);
  setrlimit(RLIMIT_FSIZE, &old);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(at("SVTEXT.MSG")), packed);
  EXPECT_FALSE(exists(at("test.ext")));
  EXPECT_EQ(screen_row(1), "Unable to write unpacked file : SVTEXT.MSG !");
  EXPECT_EQ(tally.failed, (Failures{{"SVTEXT.MSG", UnpackError::kWriteFailed}}));
}

}  // namespace

namespace {

// A host whose delete or rename of one name fails, as on a write-protected
// or full disk.
class FailingHost : public dos::Host {
 public:
  std::string fail_unlink, fail_rename_to;
  int unlink(const std::string& path) override {
    if (!fail_unlink.empty() && path.ends_with("/" + fail_unlink)) return errno = EACCES, -1;
    return Host::unlink(path);
  }
  int rename(const std::string& from, const std::string& to) override {
    if (!fail_rename_to.empty() && to.ends_with("/" + fail_rename_to)) return errno = EACCES, -1;
    return Host::rename(from, to);
  }
};

TEST_F(UnpackList, FailedDeleteOrRenameLosesNothing) {
  FailingHost host;
  dos::set_host(&host);

  // The packed file cannot be deleted: it stays, "test.ext" goes, the list
  // goes on.
  host.fail_unlink = "ONE.DAT";
  put_packed("ONE.DAT", "one");
  put_packed("TWO.DAT", "two");
  write_file(at("LIST.MSG"), "ONE.DAT TWO.DAT");
  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_EQ(read_file(at("ONE.DAT")), pack_stored("one"));
  EXPECT_EQ(read_file(at("TWO.DAT")), "two");
  EXPECT_FALSE(exists(at("test.ext")));
  EXPECT_EQ(screen_row(1), "Unable to replace file : ONE.DAT !");
  EXPECT_EQ(tally.failed, (Failures{{"ONE.DAT", UnpackError::kNotReplaced}}));
  EXPECT_FALSE(tally.stopped);

  // The rename fails after the delete: the only copy stays in "test.ext"
  // and the list stops before a next name could empty it.
  host.fail_unlink.clear();
  host.fail_rename_to = "ONE.DAT";
  console.open_memory("");
  put_packed("ONE.DAT", "one");
  put_packed("TWO.DAT", "two");
  write_file(at("LIST.MSG"), "ONE.DAT TWO.DAT");
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_EQ(read_file(at("test.ext")), "one");
  EXPECT_FALSE(exists(at("ONE.DAT")));
  EXPECT_EQ(read_file(at("TWO.DAT")), pack_stored("two"));
  EXPECT_EQ(screen_row(1), "Unpacked file left in test.ext : ONE.DAT !");
  EXPECT_EQ(tally.failed, (Failures{{"ONE.DAT", UnpackError::kLeftInTemporary}}));
  EXPECT_TRUE(tally.stopped);

  dos::set_host(nullptr);
}

// A host that notes, in order, the flushes of files named test.ext and the
// deletes, and can fail the flushes.
class FlushHost : public dos::Host {
 public:
  std::vector<std::string> events;
  bool fail_flush = false;
  int open(const std::string& path, int flags, int mode) override {
    int fd = Host::open(path, flags, mode);
    if (fd >= 0) temporary[fd] = path.ends_with("/test.ext");
    return fd;
  }
  int fsync(int fd) override {
    if (!temporary[fd]) return Host::fsync(fd);
    events.push_back("flush test.ext");
    return fail_flush ? (errno = EIO, -1) : Host::fsync(fd);
  }
  int unlink(const std::string& path) override {
    events.push_back("delete " + path.substr(path.rfind('/') + 1));
    return Host::unlink(path);
  }
  std::map<int, bool> temporary;
};

TEST_F(UnpackList, TheUnpackedFileIsOnTheDiskBeforeThePackedOneGoes) {
  FlushHost host;
  dos::set_host(&host);
  put_packed("ONE.DAT", "one");
  write_file(at("LIST.MSG"), "ONE.DAT");
  UnpackTally tally;
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_EQ(read_file(at("ONE.DAT")), "one");
  auto flushed = std::find(host.events.begin(), host.events.end(), "flush test.ext");
  auto deleted = std::find(host.events.begin(), host.events.end(), "delete ONE.DAT");
  EXPECT_TRUE(flushed < deleted) << ::testing::PrintToString(host.events);

  // A disk that cannot take it: a failed write, the packed file kept.
  host.fail_flush = true;
  console.open_memory("");
  put_packed("ONE.DAT", "one");
  write_file(at("LIST.MSG"), "ONE.DAT");
  EXPECT_EQ(unpack_list(console, "LIST.MSG", &tally), 0);
  EXPECT_EQ(read_file(at("ONE.DAT")), pack_stored("one"));
  EXPECT_FALSE(exists(at("test.ext")));
  EXPECT_EQ(tally.failed, (Failures{{"ONE.DAT", UnpackError::kWriteFailed}}));
  dos::set_host(nullptr);
}

}  // namespace
