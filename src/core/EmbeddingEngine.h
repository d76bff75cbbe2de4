#pragma once
// English sentence embeddings, and the blob form in which the store keeps
// them: binary64 little-endian values, no header.
//
// The installed engine combines two models: the smooth-inverse-frequency
// average of the text's GloVe word vectors (100 values) and the Universal
// Sentence Encoder lite (512 values, less the encoder's centre). Its vector
// is the two, each scaled to length √share, side by side, and one constant
// value √floorLift: 613 values whose cosine with another such vector is
//   (wordShare × c_words + (1 − wordShare) × c_sentences + floorLift) / (1 + floorLift).
// Taking the centre away spreads unrelated texts apart; the lift puts the
// cosines back on the scale the search's floor of 0.35 was set for (related
// texts above it, unrelated ones below). Both models or none: without either
// installed file there is no engine, never a shorter vector. A text none of
// whose words the word model knows has no vector.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kaviplex {

class EmbeddingModel;  // the memory-mapped model files; shared by every engine that loads them
class SentenceEncoder;

class EmbeddingEngine {
public:
    // Both measured on the tuning half of bench/data/meaning (see
    // bench/embedding_bench.cpp).
    static constexpr double wordShare = 0.2;
    static constexpr double floorLift = 0.2;

    EmbeddingEngine();  // the installed models, both or none; never fails
    // An engine of the models given; with one of them it gives that model's
    // own vectors (for tests and for measuring each model alone).
    explicit EmbeddingEngine(std::shared_ptr<const EmbeddingModel> words,
                             std::shared_ptr<const SentenceEncoder> sentences = nullptr);

    bool isAvailable() const;
    int dimension() const;  // 0 without a model; 613 for the installed engine
    std::optional<std::vector<double>> embed(const std::string& text) const;

    static double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b);
    static std::vector<std::uint8_t> encode(const std::vector<double>& vector);
    static std::vector<double> decode(const std::vector<std::uint8_t>& blob);

private:
    std::shared_ptr<const EmbeddingModel> words_;
    std::shared_ptr<const SentenceEncoder> sentences_;
};

}  // namespace kaviplex
