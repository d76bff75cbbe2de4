/*
 * Turns text into the encoder's piece ids. The constructor copies each matchable piece, as code
 * points, into one pool and keys a hash map by views into that pool; it also records the longest
 * piece length. segment normalises the text with prepared() and lists, for each end position,
 * every edge (a matching piece) that ends there. A forward pass then keeps the best score and last
 * edge per position, and a backward walk over those last edges gives the ids. Pool and map are
 * fixed after construction, and segment only reads them.
 */
#include "SentencePieces.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace kaviplex {
namespace {

constexpr char32_t wordStart = U'\u2581';

// Steps with moveIndex32, so a surrogate pair gives one code point; the UTF-16 length reserved is
// an upper bound on the count.
std::u32string codePoints(const icu::UnicodeString& text) {
    std::u32string result;
    result.reserve(static_cast<std::size_t>(text.length()));
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        result.push_back(static_cast<char32_t>(text.char32At(i)));
    return result;
}

std::u32string codePoints(std::string_view utf8) {
    return codePoints(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))));
}

// NFKC, then the word-start mark before the text and for each space.
std::u32string prepared(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // When ICU gives no NFKC instance, the text is used as it came rather than failing.
    const icu::UnicodeString normalized = U_SUCCESS(status) ? nfkc->normalize(source, status) : source;
    // status is checked again because normalize itself may set a failure, and then the
    // unnormalised source is used.
    std::u32string symbols = codePoints(U_SUCCESS(status) ? normalized : source);
    // A text that is empty after normalising yields no symbols, not a lone word mark, so segment
    // returns no ids.
    if (symbols.empty())
        return symbols;
    std::replace(symbols.begin(), symbols.end(), U' ', wordStart);
    // For example, "hi there" becomes "▁hi▁there": one mark in front and one in place of the
    // space.
    symbols.insert(symbols.begin(), wordStart);
    return symbols;
}

}  // namespace

SentencePieces::SentencePieces(std::span<const std::string_view> pieces, std::span<const double> scores,
                               std::size_t reserved) {
    std::vector<std::u32string> texts;
    std::size_t total = 0;
    // Starts at `reserved`, so reserved ids never get a key; an id with no score in `scores` is
    // dropped.
    for (std::size_t id = reserved; id < pieces.size() && id < scores.size(); ++id) {
        // Empty texts are pushed too, so that index i stays id reserved + i.
        texts.push_back(codePoints(pieces[id]));
        total += texts.back().size();
    }
    // Views into the pool stay valid: it is filled once, to its reserved size.
    pool_.reserve(total);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // An empty piece gets no key; lookups start at length 1, so it could never match.
        if (texts[i].empty())
            continue;
        const std::size_t start = pool_.size();
        pool_ += texts[i];
        const std::u32string_view key(pool_.data() + start, texts[i].size());
        const auto id = static_cast<int>(reserved + i);
        pieces_.emplace(key, Piece{id, scores[reserved + i]});  // a piece listed twice keeps its first id
        // Bounds the lengths segment tries at each start.
        longest_ = std::max(longest_, key.size());
    }
}

std::vector<int> SentencePieces::segment(std::string_view text) const {
    const std::u32string symbols = prepared(text);
    const std::size_t n = symbols.size();
    if (n == 0)
        return {};

    // The pieces ending at each position, in the order of their starts.
    struct Edge {
        std::size_t start;
        Piece piece;
    };
    // ending[e] holds the edges that end at position e, in increasing order of start, because the
    // outer loop runs over starts.
    std::vector<std::vector<Edge>> ending(n + 1);
    for (std::size_t start = 0; start < n; ++start) {
        bool found = false;
        for (std::size_t length = 1; length <= longest_ && start + length <= n; ++length) {
            auto it = pieces_.find(std::u32string_view(symbols.data() + start, length));
            if (it != pieces_.end()) {
                ending[start + length].push_back({start, it->second});
                found = true;
            }
        }
        // Only a position where no piece starts gets a one-code-point unknown edge, so every
        // position can be left.
        if (!found)
            ending[start + 1].push_back({start, Piece{unknown, 0}});
    }

    // A best score of exactly 0 counts as none yet, as in the package's
    // tokeniser: only a path of unknown pieces scores 0.
    std::vector<double> best(n + 1, 0);
    std::vector<Edge> last(n + 1, Edge{0, Piece{unknown, 0}});
    // Each edge starts before `end`, so best[edge.start] is already final when it is read.
    for (std::size_t end = 1; end <= n; ++end) {
        for (const Edge& edge : ending[end]) {
            const double score = edge.piece.score + best[edge.start];
            // With >=, the later edge in ending[end], the one with the later start, wins a tie:
            // for two paths scoring -3.0 each, the last one listed is kept.
            if (best[end] == 0 || score >= best[end]) {
                best[end] = score;
                last[end] = edge;
            }
        }
    }

    std::vector<int> ids;
    // Each step moves to an edge's start, which is smaller than its end, so the walk reaches 0.
    for (std::size_t at = n; at > 0; at = last[at].start) {
        const int id = last[at].piece.id;
        // The walk goes backwards, so an unknown is skipped when the id just pushed is also
        // unknown; a run of unknowns becomes one.
        if (!(id == unknown && !ids.empty() && ids.back() == unknown))
            ids.push_back(id);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

}  // namespace kaviplex
