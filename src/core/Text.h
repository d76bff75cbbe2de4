#pragma once
// The Unicode rules the index and the search need, on UTF-8 text, with ICU:
// what counts as white space, how many characters a person sees, and when two
// texts are the same text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kaviplex::Text {

// True for the white space and line breaks that separate words: every
// character of the Unicode space-separator categories (Zs, Zl, Zp), the
// controls U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);

// The pieces between runs of white space and line breaks, empty ones dropped.
std::vector<std::string> words(std::string_view text);

// The text without white space and line breaks at either end.
std::string trimmed(std::string_view text);

// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters (all of them when fewer).
std::string prefixCharacters(std::string_view text, std::size_t count);

// Lower case under the root locale, for matching rather than display.
std::string lowercased(std::string_view text);

// True when `needle` occurs in `haystack` ignoring case, with canonically
// equivalent sequences ("é" precomposed or as e + U+0301) taken as equal.
// An empty needle is contained in nothing.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// A needle for containsIgnoringCase() folded once, to be looked for in many
// texts.
class CaselessNeedle {
public:
    explicit CaselessNeedle(std::string_view needle);
    bool foundIn(std::string_view haystack) const;

private:
    std::u16string folded_;
};

// True when both texts are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The canonical composed form (NFC): canonically equivalent texts give the
// same bytes, so it serves as a key for them.
std::string composed(std::string_view text);

// The length of the well-formed UTF-8 sequence `text` starts with; 0 when its
// first byte starts none (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF or a cut-off sequence). File names are
// bytes, and the readers of a name that is not UTF-8 step through it with this.
std::size_t utf8SequenceLength(std::string_view text);

// UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view text);

// The value of a hexadecimal digit of either case; -1 for another character.
int hexDigitValue(char c);

// `text` with each "%" and two hex digits replaced by the byte they name; a
// "%" without two hex digits stands for itself.
std::string percentDecoded(std::string_view text);

}  // namespace kaviplex::Text
