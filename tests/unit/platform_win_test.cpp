// The Windows side of the platform layer: wide paths, replacing files, child processes through
// CreateProcessW and cmd, and the environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/windows.h"

namespace roriv::platform {
namespace {

class WindowsPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t dir[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    root_ = Utf8Text(dir) + "roriv-win-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_FALSE(MakeDirAll(root_));
  }
  void TearDown() override {
    Outcome o;
    RunCommand(NewShellCommand("rmdir /S /Q \"" + root_ + "\""), &o);
  }
  // Paths below the folder, with forward slashes: the system takes both separators.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  std::string root_;
};

TEST_F(WindowsPlatformTest, FilesWithUnicodeNamesAndBothSeparators) {
  std::string data("a\0\xff\r\n\n", 6);
  ASSERT_FALSE(MakeDirAll(P("sub\\dir/ü ✓")));
  ASSERT_FALSE(WriteFile(P("sub/dir\\ü ✓/f.txt"), data));
  ASSERT_FALSE(AppendFile(P("sub/dir/ü ✓/f.txt"), "more"));
  std::string got;
  ASSERT_FALSE(ReadFile(root_ + "\\sub\\dir\\ü ✓\\f.txt", &got));
  EXPECT_EQ(got, data + "more");  // no line-end translation either way
  std::vector<std::string> names;
  ASSERT_FALSE(ListDir(P("sub/dir"), &names));
  EXPECT_EQ(names, std::vector<std::string>{"ü ✓"});
  FileStatus st;
  ASSERT_FALSE(StatPath(P("sub/dir/ü ✓/f.txt"), &st));
  EXPECT_FALSE(st.is_dir);
  EXPECT_EQ(st.size, 10);

  // Failures carry the system's own reason.
  auto err = ReadFile(P("missing"), &got);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "open " + P("missing") + ": " + SystemErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemovePath(P("sub")));  // not empty
  EXPECT_TRUE(ReadFile(P("bad\0name"), &got));
}

TEST_F(WindowsPlatformTest, RenameAndReplaceOverAnExistingFile) {
  ASSERT_FALSE(WriteFile(P("a"), "new"));
  ASSERT_FALSE(WriteFile(P("b"), "old"));
  ASSERT_FALSE(RenamePath(P("a"), P("b")));
  std::string got;
  ASSERT_FALSE(ReadFile(P("b"), &got));
  EXPECT_EQ(got, "new");

  ASSERT_FALSE(ReplaceFile(P("b"), "replaced", 0644));
  ASSERT_FALSE(ReadFile(P("b"), &got));
  EXPECT_EQ(got, "replaced");
  std::vector<std::string> names;
  ASSERT_FALSE(ListDir(root_, &names));
  EXPECT_EQ(names, std::vector<std::string>{"b"});  // no temporary file left

  // A read-only file is refused and stays as it was.
  ASSERT_TRUE(SetFileAttributesW(WideText(P("b")).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(ReplaceFile(P("b"), "refused", 0644));
  ASSERT_FALSE(ReadFile(P("b"), &got));
  EXPECT_EQ(got, "replaced");
  SetFileAttributesW(WideText(P("b")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatformTest, ChildProcesses) {
  struct Case {
    const char* line;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"echo hi", 0, "hi\r\n", ""},
      {"echo oops 1>&2 & exit 3", 3, "", "oops \r\n"},
      {"echo \"quoted & kept\"", 0, "\"quoted & kept\"\r\n", ""},
      {"exit 255", 255, "", ""},
  };
  for (const Case& c : cases) {
    Outcome o;
    auto err = RunCommand(NewShellCommand(c.line), &o);
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(o.code, c.code) << c.line;
    EXPECT_EQ(o.out, c.out) << c.line;
    EXPECT_EQ(o.err, c.err) << c.line;
  }

  // Input, working directory and environment.
  Command sort = NewShellCommand("sort");
  sort.has_input = true;
  sort.input = "b\r\na\r\n";
  Outcome o;
  ASSERT_FALSE(RunCommand(sort, &o));
  EXPECT_EQ(o.out, "a\r\nb\r\n");

  Command cd = NewShellCommand("cd");
  cd.dir = root_;
  ASSERT_FALSE(RunCommand(cd, &o));
  std::string want;
  ASSERT_FALSE(CurrentDir(&want));
  EXPECT_NE(o.out.find("roriv-win-test-"), std::string::npos) << o.out;

  Command env = NewShellCommand("echo %RORIV_X%");
  SetInEnvironment(&env.env, {{"roriv_x", "1"}, {"RORIV_X", "2"}});  // names ignore case
  ASSERT_FALSE(RunCommand(env, &o));
  EXPECT_EQ(o.out, "2\r\n");

  auto err = RunCommand(NewCommand("roriv-no-such-program", {}), &o);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "exec roriv-no-such-program: not found in PATH");
}

TEST(WindowsEnvTest, UnicodeValuesAndEmptyOnes) {
  ASSERT_FALSE(SetEnv("RORIV_WIN_TEST", "ü ✓ a=b"));
  EXPECT_EQ(GetEnv("RORIV_WIN_TEST"), "ü ✓ a=b");
  EXPECT_EQ(GetEnv("roriv_win_test"), "ü ✓ a=b");
  ASSERT_FALSE(SetEnv("RORIV_WIN_TEST", ""));
  EXPECT_EQ(GetEnv("RORIV_WIN_TEST"), "");
  EXPECT_EQ(GetEnv("RORIV_WIN_TEST_UNSET"), std::nullopt);
  EXPECT_TRUE(SetEnv("A=B", "x"));
}

TEST(WindowsPathTest, DrivesAndSeparators) {
  struct Case {
    const char* in;
    const char* clean;
    bool abs;
  } cases[] = {
      {"C:\\a\\..\\b/./c", "C:\\b\\c", true},
      {"c:/", "c:\\", true},
      {"C:rel\\x", "C:rel\\x", false},
      {"\\\\server\\share\\x\\..", "\\\\server\\share\\", true},
      {"\\\\server\\share", "\\\\server\\share", true},
      {"a/b\\..", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(IsAbsPath(c.in), c.abs) << c.in;
  }
  EXPECT_EQ(JoinPath("C:\\x", "y/z"), "C:\\x\\y\\z");
  EXPECT_EQ(DirPath("C:\\x\\f.txt"), "C:\\x");
}

}  // namespace
}  // namespace roriv::platform
