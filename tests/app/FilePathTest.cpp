#include "FilePath.h"

#include <gtest/gtest.h>

namespace kaviplex {
namespace {

TEST(FilePath, TextAndUrlKeepEveryByte) {
    // The path, and its file: URL as the desktop receives it.
    const std::pair<std::string, const char*> cases[] = {
        {"/home/ann/Screen Shot 1.png", "file:///home/ann/Screen%20Shot%201.png"},
        {"/home/ann/caf\xc3\xa9.png", "file:///home/ann/caf%C3%A9.png"},
        {"/home/ann/caf\xe9.png", "file:///home/ann/caf%E9.png"},  // Latin-1
        {"/x/\x80\xff%#?", "file:///x/%80%FF%25%23%3F"},
        {"/x/\xed\xa0\x80", "file:///x/%ED%A0%80"},  // a surrogate's bytes
        {"/x/\xf0\x9f\x93\xb7\xe2\x82", "file:///x/%F0%9F%93%B7%E2%82"},  // a camera, then a cut-off sequence
    };
    for (const auto& [path, url] : cases) {
        EXPECT_EQ(FilePath::toBytes(FilePath::toText(path)), path) << url;
        EXPECT_EQ(FilePath::toUrl(path).toEncoded(), url);
        EXPECT_EQ(FilePath::fromUrl(FilePath::toUrl(path)), path) << url;
    }
    // UTF-8 reads as itself; a stray byte as one character of its own.
    EXPECT_EQ(FilePath::toText("/home/ann/caf\xc3\xa9.png"), QString::fromUtf8("/home/ann/caf\xc3\xa9.png"));
    EXPECT_EQ(FilePath::toText("/a\xe9").size(), 3);
    EXPECT_EQ(FilePath::toBytes(QString::fromUtf8("/caf\xc3\xa9")), "/caf\xc3\xa9");
    EXPECT_EQ(FilePath::fromUrl(QUrl("https://example.org/a.png")), std::nullopt);
}

}  // namespace
}  // namespace kaviplex
