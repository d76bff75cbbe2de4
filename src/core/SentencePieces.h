#pragma once
// The sentence encoder's vocabulary of scored SentencePiece pieces and its
// unigram segmentation: the text in NFKC with "▁" before it and in place of
// every space, cut into the pieces whose scores (log probabilities) sum
// highest (Viterbi). Case is kept: "Hello" and "hello" are other pieces.
//
// It segments exactly as the model package's own tokeniser does, which is
// what the encoder was converted from and is checked against: a character
// that no piece starts with becomes the unknown piece with score 0, a run of
// unknown pieces becomes one, and of two equal paths the one whose last
// piece starts later wins.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kaviplex {

class SentencePieces {
public:
    static constexpr int unknown = 0;  // the id of the unknown piece

    // `pieces` and `scores` in id order; the first `reserved` ids (the
    // unknown piece and control pieces) are never matched in a text.
    SentencePieces(std::span<const std::string_view> pieces, std::span<const double> scores, std::size_t reserved);

    // The piece ids of `text` in order; none for the empty text.
    std::vector<int> segment(std::string_view text) const;

private:
    struct Piece {
        int id;
        double score;
    };

    std::u32string pool_;  // every matchable piece in code points, back to back
    std::unordered_map<std::u32string_view, Piece> pieces_;
    std::size_t longest_ = 0;  // in code points
};

}  // namespace kaviplex
