/*
 * Unicode-aware text helpers built on ICU, working on UTF-8 strings. Word splitting and trimming
 * walk code points and treat any Unicode whitespace as a break. Character counting and prefixes
 * follow grapheme boundaries. Caseless search compares case-folded, decomposed forms and rejects
 * matches that end inside a character. Normalization helpers fall back to the input when ICU
 * fails. The file also has a strict check of UTF-8 lead sequences and a percent decoder.
 */
#include "Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace kaviplex::Text {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Decodes one code point at `i`, advancing it; malformed bytes give U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t index = static_cast<int32_t>(i);
    // Malformed bytes are skipped and yield U+FFFD, so the loops that call this always move
    // forward.
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(index);
    return static_cast<char32_t>(c);
}

// Case-folded NFD form, in which canonically equivalent texts that differ
// only in case become identical code-point sequences.
icu::UnicodeString foldedDecomposed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString folded = toUnicode(text);
    // Folding comes before decomposition; if ICU fails, the folded but undecomposed text is
    // returned.
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_FAILURE(status))
        return folded;
    icu::UnicodeString result = nfd->normalize(folded, status);
    return U_SUCCESS(status) ? result : folded;
}

template <typename Visit>
void forEachCharacterBoundary(std::string_view text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString unicode = toUnicode(text);
    if (U_FAILURE(status)) {
        // Without break rules, every code point counts as one character.
        for (int32_t i = 0; i < unicode.length();) {
            i = unicode.moveIndex32(i, 1);
            // Each boundary passed to visit is a UTF-16 offset into the converted text; visit
            // returns false to stop.
            if (!visit(unicode, i))
                break;
        }
        return;
    }
    it->setText(unicode);
    it->first();
    // first() sits at offset 0, so each next() gives the end of one character. For example, "e"
    // followed by a combining acute gives the single end 2.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        if (!visit(unicode, end))
            break;
    }
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
    // Tab through carriage return and NEL are control characters outside the separator categories,
    // so they are listed by value.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    auto category = u_charType(static_cast<UChar32>(c));
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        // A run of whitespace adds no empty words: for "a  b", the second space finds at equal to
        // start and only moves start on, giving "a" and "b".
        if (isWhitespaceOrNewline(nextCodePoint(text, i))) {
            if (at > start)
                result.emplace_back(text.substr(start, at - start));
            start = i;
        }
    }
    if (start < text.size())
        result.emplace_back(text.substr(start));
    return result;
}

std::string trimmed(std::string_view text) {
    std::size_t first = text.size(), last = 0, i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        if (!isWhitespaceOrNewline(nextCodePoint(text, i))) {
            first = std::min(first, at);
            // last is the byte just past the latest non-whitespace code point. For " ab ", first
            // is 1 and last is 3, giving "ab"; for all-whitespace text first stays at the size and
            // the result is empty.
            last = i;
        }
    }
    return first < last ? std::string(text.substr(first, last - first)) : std::string();
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacterBoundary(text, [&](const icu::UnicodeString&, int32_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    if (count == 0)
        return {};
    std::size_t seen = 0;
    // Starts as the whole text, so text with fewer characters than count comes back unchanged.
    std::string result(text);
    forEachCharacterBoundary(text, [&](const icu::UnicodeString& unicode, int32_t end) {
        if (++seen < count)
            return true;
        // The end offset is in UTF-16 units, so the cut is made on the UnicodeString and not on
        // the UTF-8 bytes.
        result = toUtf8(unicode.tempSubString(0, end));
        return false;
    });
    return result;
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return CaselessNeedle(needle).foundIn(haystack);
}

CaselessNeedle::CaselessNeedle(std::string_view needle) {
    const icu::UnicodeString folded = foldedDecomposed(needle);
    // Stored as UTF-16 code units, so each search reuses the needle without folding it again.
    folded_.assign(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
}

bool CaselessNeedle::foundIn(std::string_view haystack) const {
    if (folded_.empty())
        return false;  // an empty needle is contained in nothing
    // A read-only alias of folded_, so no copy is made per search.
    const icu::UnicodeString n(false, folded_.data(), static_cast<int32_t>(folded_.size()));
    // In the decomposed form "cafe" stands at the start of "café"; an
    // occurrence counts only where no accent or other mark of the last
    // character follows it.
    icu::UnicodeString h = foldedDecomposed(haystack);
    // Each occurrence is tried in turn, overlapping ones included, until one ends at a character
    // boundary.
    for (int32_t at = h.indexOf(n); at >= 0; at = h.indexOf(n, at + 1)) {
        const int32_t end = at + n.length();
        // Searching "cafe" in "café" finds "cafe" followed by a combining acute, which has the
        // grapheme-extend property, so it is rejected; in "cafe au lait" a space follows, so it
        // matches.
        if (end == h.length() || !u_hasBinaryProperty(h.char32At(end), UCHAR_GRAPHEME_EXTEND))
            return true;
    }
    return false;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return false;
    // Both calls share status, so a failure in either makes the texts unequal.
    icu::UnicodeString na = nfc->normalize(toUnicode(a), status);
    icu::UnicodeString nb = nfc->normalize(toUnicode(b), status);
    return U_SUCCESS(status) && na == nb;
}

std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString result = nfc->normalize(toUnicode(text), status);
    return U_SUCCESS(status) ? toUtf8(result) : std::string(text);
}

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return 1;
    // The range of the second byte narrows for E0, ED, F0 and F4, which
    // rules out overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 would only encode overlong two-byte forms, so lead bytes are taken from C2;
    // continuation bytes and leads above F4 give 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Only the second byte's range is narrowed. For example, E0 A0 80 gives 3, while E0 9F 80
        // gives 0 because that form is overlong.
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

std::string fromUtf16(std::u16string_view text) {
    return toUtf8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters and two hex digits; otherwise it is copied as it is, so
        // "%zz" and a trailing "%4" stay literal.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (low < 0) {
            decoded += text[i];
            continue;
        }
        // Both upper and lower case digits are accepted, so "%4a" and "%4A" give the same byte.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

}  // namespace kaviplex::Text
