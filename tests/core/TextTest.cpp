/*
 * Checks the Unicode helpers in Text against fixed inputs: splitting into words at any Unicode
 * white space, trimming both ends, counting user-perceived characters and cutting prefixes by
 * them, matching that ignores case and canonical form, and measuring one leading UTF-8 sequence,
 * which gives 0 for any malformed start.
 */
#include "TestSupport.h"
#include "Text.h"

#include <gtest/gtest.h>

namespace kaviplex {
namespace {

using Words = std::vector<std::string>;

// Empty or blank input gives no words rather than one empty word, and a non-ASCII letter such as é
// stays inside its word.
TEST(Text, SplitsWordsAtEveryKindOfWhiteSpace) {
    const std::pair<std::string, Words> cases[] = {
        {"hello big world", {"hello", "big", "world"}},
        {"  hello \t big\nworld ", {"hello", "big", "world"}},
        {"a\u00A0b\u2003c\u2028d\u0085e\r\nf",
         {"a", "b", "c", "d", "e", "f"}},  // no-break, em space, line separator, NEL
        {"", {}},
        {" \t\n ", {}},
        {"café", {"café"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Text::words(text), expected) << text;
}

TEST(Text, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
    EXPECT_EQ(Text::trimmed("  \t hello world \n"), "hello world");
    // U+3000, the ideographic space, and the no-break space count as white space at the ends.
    EXPECT_EQ(Text::trimmed("\u3000x\u00A0"), "x");
    EXPECT_EQ(Text::trimmed(" \n "), "");
}

TEST(Text, CountsUserPerceivedCharacters) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"big", 3},
        {"café", 4},  // precomposed é
        {"cafe\u0301", 4},  // e + combining acute is one character
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // one family emoji
        {"\r\n", 1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Text::characterCount(text), expected) << text;
    EXPECT_EQ(Text::prefixCharacters("cafe\u0301s", 4), "cafe\u0301");
    EXPECT_EQ(Text::prefixCharacters("ab", 5), "ab");
    EXPECT_EQ(Text::prefixCharacters("ab", 0), "");
}

TEST(Text, ContainsIgnoresCaseAndCanonicalForm) {
    EXPECT_TRUE(Text::containsIgnoringCase("Total Due: 42", "total due"));
    // A precomposed capital É matches e followed by a combining acute once case and canonical form
    // are set aside.
    EXPECT_TRUE(Text::containsIgnoringCase("CAFÉ au lait", "cafe\u0301"));
    // Accents still count: e and é never match each other, in either direction.
    EXPECT_FALSE(Text::containsIgnoringCase("cafe", "café"));
    EXPECT_FALSE(Text::containsIgnoringCase("café", "cafe"));
    EXPECT_TRUE(Text::containsIgnoringCase("café, cafe", "cafe"));
    // An empty needle is not found, even in a non-empty text.
    EXPECT_FALSE(Text::containsIgnoringCase("anything", ""));
    EXPECT_TRUE(Text::canonicallyEqual("caf\u00E9", "cafe\u0301"));
    // Canonical equality still tells upper case from lower case.
    EXPECT_FALSE(Text::canonicallyEqual("Cafe", "cafe"));
}

TEST(Text, Utf8SequenceLengthAcceptsOnlyWellFormedSequences) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"a", 1},
        {"\xc3\xa9x", 2},  // é
        {"\xe2\x82\xac", 3},  // €
        {"\xf0\x9f\x93\xb7", 4},  // a camera
        {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
        {"", 0},
        {"\x80", 0},  // a stray continuation byte
        {"\xe9 ", 0},  // Latin-1 é
        {"\xc0\xaf", 0},  // overlong "/"
        {"\xe0\x80\xaf", 0},  // overlong "/"
        {"\xed\xa0\x80", 0},  // the surrogate U+D800
        {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
        {"\xe2\x82", 0},  // cut off
        {"\xe2\x82x", 0},
        {"\xff", 0},
    };
    // Only the first sequence is measured, so "\xc3\xa9x" gives 2; PrintToString shows raw bytes
    // escaped in failure messages.
    for (auto [text, length] : cases)
        EXPECT_EQ(Text::utf8SequenceLength(text), length) << testing::PrintToString(std::string(text));
}

}  // namespace
}  // namespace kaviplex
