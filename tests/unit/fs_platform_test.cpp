/*
 * Tests the platform file-system wrappers inside a fresh temporary directory for each test. Each
 * wrapper returns an empty optional on success and a message on failure, so ASSERT_FALSE means the
 * call worked. value_or("") exposes the message, shaped "operation path: reason". The cases cover
 * byte-exact whole-file I/O, recursive directory creation and removal, byte-ordered listing, and
 * the refusal of paths holding a NUL byte.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"

namespace roriv::platform {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place and creates a uniquely named directory, so no two tests
    // share files.
    char tmpl[] = "/tmp/roriv-fs-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Single quotes keep the shell from splitting or expanding the path.
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Absolute path of rel inside this test's directory.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  std::string root_;
};

TEST_F(FsTest, WholeFilesAreByteExact) {
  // The explicit length keeps the NUL byte; the 0xff byte and the CRLF must also come back
  // unchanged.
  std::string data("a\0\xff\r\n", 5);
  ASSERT_FALSE(WriteFile(P("f"), data));
  ASSERT_FALSE(AppendFile(P("f"), "tail"));
  ASSERT_FALSE(AppendFile(P("g"), "new"));  // append creates
  std::string got;
  ASSERT_FALSE(ReadFile(P("f"), &got));
  EXPECT_EQ(got, data + "tail");
  ASSERT_FALSE(WriteFile(P("f"), "x"));  // truncates
  ASSERT_FALSE(ReadFile(P("f"), &got));
  EXPECT_EQ(got, "x");
  struct stat st;
  ASSERT_EQ(stat(P("g").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once. A newly created
  // file should have mode 0644 minus the masked bits.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(FsTest, MakeDirAllAndRemove) {
  // Doubled and trailing slashes are accepted, and every missing parent is created.
  ASSERT_FALSE(MakeDirAll(P("a/b//c/")));
  ASSERT_FALSE(MakeDirAll(P("a/b")));  // existing: no failure
  FileStatus st;
  ASSERT_FALSE(StatPath(P("a/b/c"), &st));
  EXPECT_TRUE(st.is_dir);
  ASSERT_FALSE(WriteFile(P("a/file"), "1"));
  EXPECT_EQ(MakeDirAll(P("a/file")).value_or(""), "mkdir " + P("a/file") + ": not a directory");
  // The failure names the element that is in the way.
  EXPECT_EQ(MakeDirAll(P("a/file/x")).value_or(""), "mkdir " + P("a/file") + ": not a directory");
  EXPECT_EQ(RemovePath(P("a/b")).value_or(""), "remove " + P("a/b") + ": directory not empty");
  EXPECT_EQ(RemovePath(P("nope")).value_or(""),
            "remove " + P("nope") + ": no such file or directory");
  EXPECT_FALSE(RemovePath(P("a/b/c")));
  EXPECT_FALSE(RemovePath(P("a/file")));
}

TEST_F(FsTest, ListDirSortsByBytes) {
  // The expected order follows raw byte values: uppercase before '_' (0x5F) before lowercase, with
  // the two-byte UTF-8 é (0xC3 0xA9) last. The directory A is listed like any file.
  for (const char* name : {"b", "B", "\xc3\xa9", "a", "_"}) ASSERT_FALSE(WriteFile(P(name), ""));
  ASSERT_FALSE(MakeDirAll(P("A")));
  std::vector<std::string> names;
  ASSERT_FALSE(ListDir(root_, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "_", "a", "b", "\xc3\xa9"}));
  // Listing a regular file fails with the message from opening it.
  EXPECT_EQ(ListDir(P("b"), &names).value_or(""), "open " + P("b") + ": not a directory");
}

// A NUL byte would cut the path short and name another file: every operation refuses it.
TEST_F(FsTest, PathsWithNulAreRefused) {
  ASSERT_FALSE(WriteFile(P("x"), "keep"));
  // This is P("x") followed by "\0y", so an API reading a C string would see just P("x").
  std::string bad = P(std::string("x\0y", 3));
  std::string got;
  FileStatus st;
  std::vector<std::string> names;
  for (const auto& err :
       {ReadFile(bad, &got), WriteFile(bad, "lost"), AppendFile(bad, "lost"), StatPath(bad, &st),
        RemovePath(bad), RenamePath(bad, P("z")), MakeDirAll(bad), ListDir(bad, &names)}) {
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->ends_with(": invalid argument")) << *err;
  }
  // The file that the cut path would have named still holds its old contents.
  ASSERT_FALSE(ReadFile(P("x"), &got));
  EXPECT_EQ(got, "keep");
}

}  // namespace
}  // namespace roriv::platform
