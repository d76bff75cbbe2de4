/*
 * Checks standardizingPath against a table: trailing and doubled slashes and "." segments drop
 * out, ".." folds only in absolute paths, and "~" expands from HOME, while "~other" stays as it
 * is.
 */
#include "StandardizingPath.h"

#include "TestSupport.h"

#include <utility>

namespace kaviplex::test {
namespace {

TEST(StandardizingPath, GivesTheFormTheNestingTestsCompare) {
    // HOME is pinned so that the tilde cases expand to a known folder.
    ScopedEnv home("HOME", "/home/me");
    const std::pair<QString, QString> cases[] = {
        {"/a/b/", "/a/b"}, {"/a//b/./c", "/a/b/c"},  {"/a/b/../c", "/a/c"}, {"/..", "/"}, {"~/Shots", "/home/me/Shots"},
        {"~", "/home/me"}, {"~other/x", "~other/x"}, {"a/../b", "a/../b"},  {"/", "/"},
    };
    for (const auto& [path, standardized] : cases)
        EXPECT_EQ(standardizingPath(path), standardized) << path.toStdString();
}

}  // namespace
}  // namespace kaviplex::test
