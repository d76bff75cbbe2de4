/*
 * Turns a text into a vector of doubles from one or both models, and a vector into a byte blob and
 * back. embed cuts the text, builds a weighted average of word vectors (sentenceVector, with
 * lookUp and repaired mending unknown words by one edit), takes the encoder's vector less its
 * centre, scales each to its share and appends a constant; with only one model it returns that
 * model's vector as it is. cosineSimilarity compares two such vectors, and encode and decode write
 * and read each double as eight bytes, least significant first.
 */
#include "EmbeddingEngine.h"

#include "EmbeddingModel.h"
#include "SentenceEncoder.h"
#include "Text.h"

#include <bit>
#include <cmath>

namespace kaviplex {
namespace {

// embed hands the text with this count to Text::prefixCharacters before either model sees it.
constexpr std::size_t maxCharacters = 500;
// An unknown word shorter than this gets no repair: lookUp returns none for it, so a three-letter
// slip adds nothing to the vector.
constexpr std::size_t minRepairLength = 4;
// What an edit may put into a word: the letters, digits and apostrophe that
// recognition slips turn into one another (0 for O, l for I).
constexpr std::u32string_view editAlphabet = U"abcdefghijklmnopqrstuvwxyz0123456789'";

// The most frequent vocabulary word one deletion, substitution or insertion
// away from `word`, or none.
std::optional<std::size_t> repaired(const EmbeddingModel& model, const std::u32string& word) {
    std::optional<std::size_t> best;
    // A lower rank wins; on a tie the candidate found first stays.
    auto consider = [&](const std::u32string& candidate) {
        auto index = model.find(std::u32string_view(candidate));
        if (index && (!best || model.rank(*index) < model.rank(*best)))
            best = index;
    };
    std::u32string candidate;
    // i runs up to word.size() inclusive so that an insertion after the last letter is tried;
    // deletion and substitution need i below the size. A word of n letters gives n deletions, at
    // most 37n substitutions and 37(n+1) insertions.
    for (std::size_t i = 0; i <= word.size(); ++i) {
        if (i < word.size()) {
            candidate = word;
            candidate.erase(i, 1);
            consider(candidate);
        }
        for (char32_t c : editAlphabet) {
            if (i < word.size() && c != word[i]) {
                candidate = word;
                candidate[i] = c;
                consider(candidate);
            }
            candidate = word;
            candidate.insert(i, 1, c);
            consider(candidate);
        }
    }
    return best;
}

// An exact match is taken before any repair is tried.
std::optional<std::size_t> lookUp(const EmbeddingModel& model, const std::u32string& word) {
    if (auto index = model.find(std::u32string_view(word)))
        return index;
    if (word.size() >= minRepairLength)
        return repaired(model, word);
    return std::nullopt;
}

// Smooth inverse frequency: the weighted average of the known words' vectors,
// less the part every text shares (the mean and the first principal
// direction), which would otherwise put unrelated texts close together.
std::optional<std::vector<double>> sentenceVector(const EmbeddingModel& model, std::string_view text) {
    std::vector<double> vector(static_cast<std::size_t>(model.dimension()), 0.0);
    std::size_t known = 0;
    for (const auto& word : EmbeddingModel::tokenize(text)) {
        if (auto index = lookUp(model, word)) {
            // The weight smoothing / (smoothing + p) falls as a word's probability rises: a word
            // whose probability equals smoothing counts half.
            const double weight = EmbeddingModel::smoothing / (EmbeddingModel::smoothing + model.probability(*index));
            model.addVector(*index, weight, vector);
            ++known;
        }
    }
    // With no known word the text has no vector, and embed then returns none even when the encoder
    // is present.
    if (known == 0)
        return std::nullopt;

    const auto mean = model.mean();
    const auto direction = model.principalDirection();
    double projection = 0;
    for (std::size_t d = 0; d < vector.size(); ++d) {
        // The sum is divided by the count of known words, not by the sum of their weights.
        vector[d] = vector[d] / static_cast<double>(known) - mean[d];
        projection += vector[d] * direction[d];
    }
    for (std::size_t d = 0; d < vector.size(); ++d)
        vector[d] -= projection * direction[d];
    return vector;
}

// Scales `vector` to length √share and appends it.
void appendScaled(std::vector<double>& combined, const std::vector<double>& vector, double share) {
    double squares = 0;
    for (double value : vector)
        squares += value * value;
    // An all-zero vector is appended as zeros rather than dividing by zero.
    const double scale = squares > 0 ? std::sqrt(share / squares) : 0;
    for (double value : vector)
        combined.push_back(value * scale);
}

}  // namespace

EmbeddingEngine::EmbeddingEngine() {
    auto words = EmbeddingModel::installed();
    auto sentences = SentenceEncoder::installed();
    // Only both models are kept: with one missing, the engine has none and isAvailable() is false.
    if (words && sentences) {
        words_ = std::move(words);
        sentences_ = std::move(sentences);
    }
}

EmbeddingEngine::EmbeddingEngine(std::shared_ptr<const EmbeddingModel> words,
                                 std::shared_ptr<const SentenceEncoder> sentences)
    : words_(std::move(words)), sentences_(std::move(sentences)) {}

bool EmbeddingEngine::isAvailable() const {
    return words_ || sentences_;
}

int EmbeddingEngine::dimension() const {
    // With both models the length is the word dimension, the encoder's and one constant.
    if (words_ && sentences_)
        return words_->dimension() + SentenceEncoder::dimension + 1;
    return words_ ? words_->dimension() : sentences_ ? SentenceEncoder::dimension : 0;
}

std::optional<std::vector<double>> EmbeddingEngine::embed(const std::string& text) const {
    if (!isAvailable())
        return std::nullopt;
    const std::string cut = Text::prefixCharacters(text, maxCharacters);
    if (cut.empty())
        return std::nullopt;
    if (!words_)
        return sentences_->embed(cut);
    auto words = sentenceVector(*words_, cut);
    // No word vector gives none; with no encoder the word vector is returned unscaled.
    if (!words || !sentences_)
        return words;
    auto sentences = sentences_->embed(cut);
    // If the encoder gives nothing, the result is none, not the word part alone.
    if (!sentences)
        return std::nullopt;
    const auto centre = sentences_->centre();
    // Bounded by both sizes, so values past the end of a shorter centre stay as they were.
    for (std::size_t i = 0; i < sentences->size() && i < centre.size(); ++i)
        (*sentences)[i] -= centre[i];
    std::vector<double> combined;
    combined.reserve(words->size() + sentences->size() + 1);
    appendScaled(combined, *words, wordShare);
    appendScaled(combined, *sentences, 1 - wordShare);
    // When both parts are nonzero the squared length is wordShare + (1 − wordShare) + floorLift,
    // 1.2 with the values set.
    combined.push_back(std::sqrt(floorLift));
    return combined;
}

double EmbeddingEngine::cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) {
    // An empty vector or vectors of different sizes compare as 0.
    if (a.empty() || a.size() != b.size())
        return 0;
    double dot = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    const double denominator = std::sqrt(normA) * std::sqrt(normB);
    return denominator > 0 ? dot / denominator : 0;  // also 0 when a value is not a number
}

std::vector<std::uint8_t> EmbeddingEngine::encode(const std::vector<double>& vector) {
    std::vector<std::uint8_t> blob;
    blob.reserve(vector.size() * 8);
    for (double value : vector) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int byte = 0; byte < 8; ++byte)
            blob.push_back(static_cast<std::uint8_t>(bits >> (8 * byte)));
    }
    return blob;
}

std::vector<double> EmbeddingEngine::decode(const std::vector<std::uint8_t>& blob) {
    const std::size_t count = blob.size() / 8;  // trailing bytes of a partial value are ignored
    std::vector<double> vector(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t bits = 0;
        // Bytes are read from the eighth down, so the first byte ends lowest, undoing encode.
        for (int byte = 7; byte >= 0; --byte)
            bits = (bits << 8) | blob[8 * i + static_cast<std::size_t>(byte)];
        vector[i] = std::bit_cast<double>(bits);
    }
    return vector;
}

}  // namespace kaviplex
