#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "repl/runners.h"

namespace roriv::platform {
namespace {

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/roriv-replace-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    chmod(root_.c_str(), 0755);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    EXPECT_FALSE(ListDir(root_, &names));
    return names;
  }
  std::string Read(const std::string& rel) const {
    std::string got;
    EXPECT_FALSE(ReadFile(P(rel), &got));
    return got;
  }
  std::string root_;
};

TEST_F(ReplaceFileTest, CreatesAndReplacesKeepingPermissionsAndLinks) {
  mode_t old_mask = umask(022);
  ASSERT_FALSE(ReplaceFile(P("out"), "first", 0666));
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(P("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(chmod(P("out").c_str(), 0600), 0);
  ASSERT_FALSE(ReplaceFile(P("out"), std::string("second\0", 7), 0666));
  EXPECT_EQ(Read("out"), std::string("second\0", 7));
  ASSERT_EQ(stat(P("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Through a symbolic link the link stays and its target changes.
  ASSERT_EQ(symlink("out", P("link").c_str()), 0);
  ASSERT_FALSE(ReplaceFile(P("link"), "third", 0666));
  ASSERT_EQ(lstat(P("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read("out"), "third");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link", "out"}));
}

TEST_F(ReplaceFileTest, FailuresNameThePathAndLeaveNoTrace) {
  ASSERT_FALSE(MakeDirAll(P("dir")));
  EXPECT_EQ(ReplaceFile(P("dir"), "x", 0666), "open " + P("dir") + ": is a directory");
  EXPECT_EQ(ReplaceFile(P("none/out"), "x", 0666),
            "open " + P("none/out") + ": no such file or directory");
  EXPECT_EQ(Entries(), std::vector<std::string>{"dir"});
}

// A write that fails half way (here the file-size limit, as a full disk would) keeps the old
// contents and removes the new file. Runs in a child so the limit stays there.
TEST_F(ReplaceFileTest, FailedWriteKeepsTheOldFile) {
  ASSERT_FALSE(WriteFile(P("out"), "old contents"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {100, 100};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto err = ReplaceFile(P("out"), std::string(1000, 'x'), 0666);
    _exit(err && err->rfind("write " + P("out") + ": ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read("out"), "old contents");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out"});
}

// Without the right to write into the directory nothing changes, even though the file itself
// is writable. The superuser may write anywhere, so then the child gives that up first.
TEST_F(ReplaceFileTest, UnwritableDirectoryKeepsTheOldFile) {
  ASSERT_FALSE(WriteFile(P("out"), "old contents"));
  ASSERT_EQ(chmod(P("out").c_str(), 0666), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0555), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    auto err = ReplaceFile(P("out"), "new", 0666);
    _exit(err == "open " + P("out") + ": permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  EXPECT_EQ(Read("out"), "old contents");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out"});
}

// A build whose output names its source, in any spelling or through a link, is refused and
// leaves the source as it was.
TEST_F(ReplaceFileTest, BuildRefusesToWriteOverItsSource) {
  const std::string source = "print(1)\n";
  ASSERT_FALSE(WriteFile(P("p.roriv"), source));
  ASSERT_EQ(symlink("p.roriv", P("link.roriv").c_str()), 0);
  ASSERT_EQ(link(P("p.roriv").c_str(), P("hard.roriv").c_str()), 0);
  ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
  for (const std::string& out :
       {P("p.roriv"), root_ + "/./d/../p.roriv", P("link.roriv"), P("hard.roriv")}) {
    std::ostringstream o, e;
    EXPECT_EQ(repl::buildCommand({P("p.roriv"), out}, o, e), 1) << out;
    EXPECT_EQ(e.str(), "roriv: build: the output " + out + " is the source file\n");
    EXPECT_EQ(Read("p.roriv"), source);
  }
  // Another name is written as before.
  std::ostringstream o, e;
  EXPECT_EQ(repl::buildCommand({P("link.roriv"), P("p.zududo")}, o, e), 0) << e.str();
  EXPECT_EQ(Read("p.roriv"), source);
}

}  // namespace
}  // namespace roriv::platform
