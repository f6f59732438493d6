// The option form's parser: which lines choose it, what each option sets,
// and every usage error in words.
#include "converter/qeflzw_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Form = QeflzwOptions::Form;
using Target = QeflzwOptions::Target;

// Puts the program name in front, since the parser starts reading at argv[1]. The pointers in
// `argv` point into `args`, which lives until the call returns; the parsed strings are copies, so
// `*out` can be used afterwards.
std::string parse(std::vector<std::string> args, QeflzwOptions* out) {
  std::vector<const char*> argv = {"qeflzw"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return qeflzw_parse_options(static_cast<int>(argv.size()), argv.data(), out);
}

// The last case has an option in second place and still counts as the three-argument form. The
// bare program name checks that argv[1] is not read when it is absent.
TEST(QeflzwOptions, TheFirstArgumentChoosesTheForm) {
  struct Case {
    std::vector<const char*> argv;
    bool option_form;
  } cases[] = {
      {{"qeflzw"}, false},
      {{"qeflzw", "in.tif", "out.tif", "1"}, false},
      {{"qeflzw", "-", "out.tif", "1"}, false},  // a lone "-" is a file
      {{"qeflzw", "--to=lzw", "a", "b"}, true},
      {{"qeflzw", "-v"}, true},
      {{"qeflzw", "--help"}, true},
      {{"qeflzw", "in.tif", "--to=lzw", "out.tif"}, false},  // decided by argv[1] alone
  };
  for (const Case& c : cases)
    EXPECT_EQ(qeflzw_option_form(static_cast<int>(c.argv.size()), c.argv.data()), c.option_form)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
}

// One `o` serves every line, which works because each parse first resets it to the defaults.
// ASSERT_EQ stops at a line that fails to parse, as the fields mean nothing then.
TEST(QeflzwOptions, UsableLinesSetWhatTheySay) {
  QeflzwOptions o;
  ASSERT_EQ(parse({"--to=none", "in.tif", "out.tif"}, &o), "");
  EXPECT_EQ(o.form, Form::kConvert);
  // kLzw is the default, so only kNone proves that the word was read.
  EXPECT_EQ(o.to, Target::kNone);
  EXPECT_FALSE(o.verbose);
  EXPECT_EQ(o.operands, (std::vector<std::string>{"in.tif", "out.tif"}));

  // Values joined or apart, options after operands, "--" and "-".
  ASSERT_EQ(parse({"--to", "lzw", "-", "-", "--verbose", "--predictor", "--strip-size", "65536"}, &o), "");
  EXPECT_EQ(o.to, Target::kLzw);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.predictor);
  // "65536" came from the next argument; it must not turn up among the operands checked below.
  EXPECT_EQ(o.strip_size, 65536u);
  EXPECT_EQ(o.operands, (std::vector<std::string>{"-", "-"}));
  ASSERT_EQ(parse({"-v", "--to=lzw", "--", "-x.tif", "--y.tif"}, &o), "");
  // Without the "--", "-x.tif" would be read as a cluster of short options and refused at 'x'.
  EXPECT_EQ(o.operands, (std::vector<std::string>{"-x.tif", "--y.tif"}));

  ASSERT_EQ(parse({"--to=none", "--strip-size=input", "-o", "out", "a.tif", "b/a2.tif"}, &o), "");
  // No option names the batch form directly: giving an output folder selects it, by -o or by
  // --output-dir.
  EXPECT_EQ(o.form, Form::kBatch);
  EXPECT_EQ(o.output_dir, "out");
  EXPECT_TRUE(o.keep_strips);
  EXPECT_EQ(o.operands, (std::vector<std::string>{"a.tif", "b/a2.tif"}));
  ASSERT_EQ(parse({"-vodir", "--to=lzw", "a.tif"}, &o), "");
  // "-vodir" is a cluster: 'v' is a switch, and 'o' takes the remaining "dir" as its folder.
  EXPECT_EQ(o.output_dir, "dir");
  EXPECT_TRUE(o.verbose);
  ASSERT_EQ(parse({"--to=lzw", "--output-dir=d", "a.tif"}, &o), "");
  EXPECT_EQ(o.output_dir, "d");

  // --help and --version win over anything else on the line, errors of
  // operands included.
  ASSERT_EQ(parse({"--to=lzw", "--help"}, &o), "");
  EXPECT_EQ(o.form, Form::kHelp);
  // There is no --to here, which any line other than help or version needs.
  ASSERT_EQ(parse({"-h"}, &o), "");
  EXPECT_EQ(o.form, Form::kHelp);
  // The operand "x" is ignored: a conversion would need --to and a second operand.
  ASSERT_EQ(parse({"--version", "x"}, &o), "");
  EXPECT_EQ(o.form, Form::kVersion);
}

// Texts are compared whole, so a change of wording in the parser must be made here too. The order
// of checks shows as well: "--quiet" alone reports the unknown option, not the missing --to,
// because option errors end the parse at once. "-o" as the last argument lacks a value, while "-o"
// followed by "" has one that is empty, and the two get different messages. 4294967296 is the
// first size too large for 32 bits.
TEST(QeflzwOptions, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-q", "--to=lzw", "a", "b"}, "unknown option '-q'"},
      {{"--quiet"}, "unknown option '--quiet'"},
      {{"--verbose=yes"}, "option '--verbose' takes no value"},
      {{"--to"}, "option '--to' needs a value"},
      {{"-o"}, "option '-o' needs a value"},
      {{"--to=lzw", "-o", "", "a"}, "option '-o' needs a folder"},
      // Mode words are not guessed at.
      {{"--to=compress", "a", "b"}, "--to takes lzw or none, not 'compress'"},
      {{"--to=LZW", "a", "b"}, "--to takes lzw or none, not 'LZW'"},
      {{"--to=", "a", "b"}, "--to takes lzw or none, not ''"},
      {{"-v", "a", "b"}, "--to=lzw or --to=none is needed"},
      {{"--to=none", "--predictor", "a", "b"}, "--predictor goes with --to=lzw only"},
      {{"--to=lzw", "--strip-size=0", "a", "b"},
       "--strip-size takes a number of bytes from 1 to 4294967295, or input; not '0'"},
      {{"--to=lzw", "--strip-size=64K", "a", "b"},
       "--strip-size takes a number of bytes from 1 to 4294967295, or input; not '64K'"},
      {{"--to=lzw", "--strip-size=4294967296", "a", "b"},
       "--strip-size takes a number of bytes from 1 to 4294967295, or input; not '4294967296'"},
      {{"--to=lzw"}, "IN and OUT are missing"},
      {{"--to=lzw", "a"}, "OUT is missing"},
      {{"--to=lzw", "a", "b", "c"}, "one IN and one OUT are taken, not 3 operands (-o DIR converts many)"},
      {{"--to=lzw", "-o", "out"}, "no FILE to convert into out"},
      {{"--to=lzw", "-o", "out", "a", "-"}, "'-' is not a FILE of the -o form"},
  };
  for (const Case& c : cases) {
    // Only the returned text is checked, since the options are unspecified after an error.
    QeflzwOptions o;
    // The arguments are printed on failure because the cases carry no names of their own.
    EXPECT_EQ(parse(c.args, &o), c.error) << testing::PrintToString(c.args);
  }
}

}  // namespace
