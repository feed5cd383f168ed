/*
 * Checks the cache of compiled patterns behind the re module's find builtin. It calls find through
 * the module object with 600 new patterns and reads RePatternCacheSize after each call. The size
 * must rise by one per new pattern, be emptied only after it passes 256 entries, and stay put for
 * a repeated pattern or for one that fails to compile.
 */
#include <gtest/gtest.h>

#include <string>

#include "modules/re_module.h"
#include "object/function.h"
#include "util/intern.h"

namespace roriv::modules {
namespace {

using object::Value;

TEST(RePatternCache, EmptiedWhenFullAndNeverKeepsFailures) {
  Value module = NewReModule();
  const Value* find = module.As<object::Module>()->Member(util::Intern("find"));
  ASSERT_NE(find, nullptr);
  auto call = [&](const std::string& pattern) {
    std::vector<Value> args = {object::NewString(pattern), object::NewString("k7")};
    return find->As<object::Builtin>()->fn(args);
  };
  bool emptied = false;
  size_t before = RePatternCacheSize();
  for (int i = 0; i < 600; ++i) {
    // Only the alternative k7 matches the subject "k7", so every other call returns null.
    Value r = call("k" + std::to_string(i) + "|unused-cache-test");
    ASSERT_EQ(r.Inspect(), i == 7 ? "k7" : "null");
    size_t size = RePatternCacheSize();
    ASSERT_LE(size, 257u);
    if (size == 1 && before > 0) {
      EXPECT_EQ(before, 257u);  // emptied only once it held more than 256
      emptied = true;
    } else {
      ASSERT_EQ(size, before + 1);
    }
    before = size;
  }
  EXPECT_TRUE(emptied);
  // A cached pattern is reused; a pattern that does not compile is not stored.
  call("k599|unused-cache-test");
  EXPECT_EQ(RePatternCacheSize(), before);
  EXPECT_EQ(call("(").Inspect(), "ERROR: re.find: missing ): (");
  EXPECT_EQ(RePatternCacheSize(), before);
}

}  // namespace
}  // namespace roriv::modules
