// The Windows side of the platform layer: wide paths, replacing files, child processes through
// CreateProcessW and cmd, listening sockets, and the environment.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/socket.h"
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

  // A file that another handle holds without letting others write is refused and stays as it
  // was. (Held open rather than made read-only: Wine run by root writes read-only files.)
  HANDLE held = CreateFileW(WideText(P("b")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ReplaceFile(P("b"), "refused", 0644));
  CloseHandle(held);
  ASSERT_FALSE(ReadFile(P("b"), &got));
  EXPECT_EQ(got, "replaced");
  ASSERT_FALSE(ListDir(root_, &names));
  EXPECT_EQ(names, std::vector<std::string>{"b"});
}

TEST_F(WindowsPlatformTest, ChildProcesses) {
  struct Case {
    const char* line;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"echo hi", 0, "hi\r\n", ""},
      {"echo oops>&2& exit 3", 3, "", "oops\r\n"},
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
  Command find = NewShellCommand("find \"b\"");
  find.has_input = true;
  find.input = "a\r\nb\r\nab\r\n";
  Outcome o;
  ASSERT_FALSE(RunCommand(find, &o));
  EXPECT_EQ(o.out, "b\r\nab\r\n");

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

// A child that reads a megabyte while it writes it back: the input is fed while the output is
// drained, so neither side waits on a full pipe.
TEST(WindowsProcessTest, LargeInputAndOutputsAtOnce) {
  std::string input;
  // Long lines: the child writes each with a call of its own, and those are slow under Wine.
  for (int i = 0; input.size() < (1u << 20); ++i) {
    input += "line " + std::to_string(i) + std::string(2000, 'x') + "\r\n";
  }
  Outcome o;
  auto err = RunCommand(NewShellCommand("find \"line\""), &o);  // no input: the null device
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(o.out, "");
  Command echo = NewShellCommand("find \"line\"");
  echo.has_input = true;
  echo.input = input;
  err = RunCommand(echo, &o);
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(o.out.size(), input.size());
  EXPECT_TRUE(o.out == input);
}

// Once `cancelled` answers true the child is ended and the run fails with "interrupted", also
// while the child has not written or closed anything.
TEST(WindowsProcessTest, CancelledRunEndsTheChild) {
  auto start = std::chrono::steady_clock::now();
  auto after = [start](int ms) {
    return [start, ms] {
      return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms);
    };
  };
  Command ping = NewCommand("ping", {"-n", "120", "127.0.0.1"});  // about two minutes
  ping.cancelled = after(500);
  Outcome o;
  auto err = RunCommand(ping, &o);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "interrupted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(o.out, "");

  // Asked but never cancelled: the run is whole.
  Command quick = NewShellCommand("echo done");
  quick.cancelled = [] { return false; };
  ASSERT_FALSE(RunCommand(quick, &o));
  EXPECT_EQ(o.out, "done\r\n");
}

// A listener takes its port for itself: another socket cannot bind the port, even when it asks
// to share addresses.
TEST(WindowsSocketTest, ListenerTakesItsPortExclusively) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET first = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(first, INVALID_SOCKET);
  auto err = PrepareListener(static_cast<intptr_t>(first));
  ASSERT_FALSE(err) << *err;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(first, 4), 0);
  int len = sizeof addr;
  ASSERT_EQ(getsockname(first, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  SOCKET second = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(second, INVALID_SOCKET);
  BOOL on = TRUE;
  setsockopt(second, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  EXPECT_NE(bind(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  closesocket(second);
  closesocket(first);
  WSACleanup();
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
