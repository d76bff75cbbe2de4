#pragma once
// English sentence embeddings from pretrained word vectors, and the blob form
// in which the store keeps them: binary64 little-endian values, no header.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kaviplex {

class EmbeddingModel;  // the memory-mapped model file; shared by every engine that loads it

class EmbeddingEngine {
public:
    EmbeddingEngine();  // the installed model, or none; never fails
    explicit EmbeddingEngine(std::shared_ptr<const EmbeddingModel> model);

    bool isAvailable() const;
    int dimension() const;  // 0 without a model
    std::optional<std::vector<double>> embed(const std::string& text) const;

    static double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b);
    static std::vector<std::uint8_t> encode(const std::vector<double>& vector);
    static std::vector<double> decode(const std::vector<std::uint8_t>& blob);

private:
    std::shared_ptr<const EmbeddingModel> model_;
};

}  // namespace kaviplex
