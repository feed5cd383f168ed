#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"

namespace roriv::platform {
namespace {

Outcome MustRun(const Command& c) {
  Outcome o;
  auto err = RunCommand(c, &o);
  EXPECT_FALSE(err.has_value()) << *err;
  return o;
}

Outcome Shell(const std::string& line) { return MustRun(NewShellCommand(line)); }

TEST(ProcessTest, ExitCodesAndStreams) {
  struct Case {
    const char* line;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"echo hi; exit 3", 3, "hi\n", ""},
      {"echo oops >&2", 0, "", "oops\n"},
      {"kill -TERM $$", 128 + 15, "", ""},
      {"cat", 0, "", ""},  // no input given: the null device
      {"printf 'a\\0b'", 0, std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    Outcome o = Shell(c.line);
    EXPECT_EQ(o.code, c.code) << c.line;
    EXPECT_EQ(o.out, c.out) << c.line;
    EXPECT_EQ(o.err, c.err) << c.line;
  }
}

TEST(ProcessTest, InputDirAndEnvironment) {
  Command c = NewCommand("cat", {});
  c.has_input = true;
  c.input = "abc";
  EXPECT_EQ(MustRun(c).out, "abc");

  Command pwd = NewShellCommand("pwd");
  pwd.dir = "/";
  EXPECT_EQ(MustRun(pwd).out, "/\n");

  // Overrides replace inherited variables; of two settings of one name the last counts.
  Command env = NewShellCommand("echo \"$HOME|$RORIV_X|${PATH:+path}\"");
  SetInEnvironment(&env.env, {{"HOME", "/nowhere"}, {"RORIV_X", "1"}, {"RORIV_X", "2"}});
  EXPECT_EQ(MustRun(env).out, "/nowhere|2|path\n");
}

// A child that writes much to standard error before standard output, and one that writes its
// input back while it reads it, both finish: neither pipe is left to fill up.
TEST(ProcessTest, LargeStreamsDoNotDeadlock) {
  Outcome both = Shell("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero");
  EXPECT_EQ(both.err.size(), 3000000u);
  EXPECT_EQ(both.out.size(), 2000000u);

  std::string input(8 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 4097) input[i] = static_cast<char>(i);
  Command echo = NewCommand("cat", {});
  echo.has_input = true;
  echo.input = input;
  Outcome o = MustRun(echo);
  EXPECT_EQ(o.out.size(), input.size());
  EXPECT_TRUE(o.out == input);

  // A child that exits without reading its input is not a failure.
  Command skip = NewCommand("true", {});
  skip.has_input = true;
  skip.input = input;
  EXPECT_EQ(MustRun(skip).code, 0);
}

TEST(ProcessTest, ChildSeesOnlyStandardDescriptors) {
  int leaky = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 0);
  Outcome o = Shell("ls /proc/$$/fd");
  close(leaky);
  EXPECT_EQ(o.out, "0\n1\n2\n");
}

TEST(ProcessTest, StartFailures) {
  char plain[] = "/tmp/roriv-process-test-XXXXXX";
  int fd = mkstemp(plain);  // mode 0600: not executable
  ASSERT_GE(fd, 0);
  close(fd);
  std::string not_executable = std::string("exec ") + plain + ": permission denied";
  struct Case {
    Command command;
    const char* message;
  } cases[] = {
      {NewCommand("roriv-no-such-program", {}), "exec roriv-no-such-program: not found in PATH"},
      {NewCommand("/roriv/missing", {}), "exec /roriv/missing: no such file or directory"},
      {NewCommand(plain, {}), not_executable.c_str()},
      {NewCommand("echo", {std::string("a\0b", 3)}), "exec echo: invalid argument"},
  };
  for (auto& c : cases) {
    Outcome o;
    auto err = RunCommand(c.command, &o);
    ASSERT_TRUE(err.has_value()) << c.message;
    EXPECT_EQ(*err, c.message);
  }
  unlink(plain);
  Command bad_dir = NewCommand("pwd", {});
  bad_dir.dir = "/roriv/missing";
  Outcome o;
  EXPECT_EQ(RunCommand(bad_dir, &o).value_or(""),
            "chdir /roriv/missing: no such file or directory");
}

}  // namespace
}  // namespace roriv::platform
