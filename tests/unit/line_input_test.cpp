// Tab completion of the interactive loops and the history file of the line editor.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/line_editor.h"
#include "repl/repl.h"

namespace roriv {
namespace {

using Words = std::vector<std::string>;

TEST(CompleteWord, OffersWhatFitsThePlaceOfTheCursor) {
  repl::LoopNames names;
  names.globals = {"twice", "total", "m", "p", "json", "s"};
  names.members["m"] = {"pi", "sin", "sqrt"};
  names.members["p"] = {"x", "y", "norm"};
  names.members["json"] = {"parse", "stringify"};
  struct Case {
    std::string before;
    Words want;
    size_t word_len;
  };
  const Case cases[] = {
      {"math.sq", {}, 2},  // a native module not imported: nothing
      {"x = json.", {"parse", "stringify"}, 0},
      {"name.up", {"upper"}, 2},        // not known: methods of values
      {"s.up", {"upper"}, 2},           // a global holding some other value: methods
      {"\"a b\".spl", {"split"}, 3},    // no receiver name: methods
      {"m.s", {"sin", "sqrt"}, 1},      // a module the loop holds under another name
      {"p.", {"norm", "x", "y"}, 0},    // an instance: fields and methods
      {"tw", {"twice"}, 2},             // a name defined in the loop
      {"print(le", {"len", "let"}, 2},  // built-in and keyword
      {"t", {"throw", "time", "total", "true", "try", "twice", "type"}, 1},
      {"wh", {"while"}, 2},
      {"", {}, 0},  // nothing typed: no guess
      {"x + ", {}, 0},
      {"zzz", {}, 3},
  };
  for (const Case& c : cases) {
    size_t len = 99;
    EXPECT_EQ(repl::CompleteWord(c.before, names, &len), c.want) << c.before;
    EXPECT_EQ(len, c.word_len) << c.before;
  }
}

class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/roriv-history-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    path_ = root_ + "/history";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string root_;
  std::string path_;
};

TEST_F(HistoryFileTest, KeepsTheLastEntriesPrivately) {
  EXPECT_EQ(platform::ReadHistoryFile(path_, 10), Words{});  // missing: empty
  ASSERT_TRUE(platform::WriteHistoryFile(path_, {"a", "def f()", "  return 1", "end"}));
  EXPECT_EQ(platform::ReadHistoryFile(path_, 10), (Words{"a", "def f()", "  return 1", "end"}));
  EXPECT_EQ(platform::ReadHistoryFile(path_, 2), (Words{"  return 1", "end"}));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Replaced whole, and nothing is left beside it.
  ASSERT_TRUE(platform::WriteHistoryFile(path_, {"b"}));
  EXPECT_EQ(platform::ReadHistoryFile(path_, 10), Words{"b"});
  std::vector<std::string> names;
  ASSERT_FALSE(platform::ListDir(root_, &names));
  EXPECT_EQ(names, Words{"history"});
  // Blank lines and carriage returns of a hand-edited file are dropped.
  ASSERT_FALSE(platform::WriteFile(path_, "x\r\n\n\ny\n"));
  EXPECT_EQ(platform::ReadHistoryFile(path_, 10), (Words{"x", "y"}));
  // A block typed over several lines stays one entry.
  ASSERT_TRUE(platform::WriteHistoryFile(path_, {"def f()\n  return 1\nend", "f()"}));
  EXPECT_EQ(platform::ReadHistoryFile(path_, 10), (Words{"def f()\n  return 1\nend", "f()"}));
  // A folder that cannot be written to: the write fails, nothing is thrown.
  EXPECT_FALSE(platform::WriteHistoryFile(root_ + "/missing/history", {"a"}));
}

}  // namespace
}  // namespace roriv
