/*
 * Checks that a PreviewItem made from a path takes its title from the last path component,
 * dropping a trailing slash, and gives a percent-encoded file URL.
 */
#include "PreviewItem.h"

#include <gtest/gtest.h>

#include <utility>

namespace kaviplex::test {
namespace {

TEST(PreviewItem, IsTitledByItsLastPathComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/Desktop/Screen Shot 1.png", "Screen Shot 1.png"},
        {"/home/ann/shots/", "shots"},
        {"relative.png", "relative.png"},
    };
    for (auto [path, title] : cases)
        EXPECT_EQ(PreviewItem(path).previewItemTitle(), title) << path;
    EXPECT_EQ(PreviewItem("/a b/c.png").previewItemURL(), QUrl("file:///a%20b/c.png"));
}

}  // namespace
}  // namespace kaviplex::test
