#pragma once
// The second English sentence model: the Universal Sentence Encoder lite, a
// two-layer transformer over SentencePiece pieces that gives a unit vector
// of 512 values for a text, read from a TensorFlow.js graph at build time.
//
// The model file holds the pieces with their scores and every weight of the
// graph in the order tensors() lists them: float32, but the kernels (the
// matrices named ".../kernel") in half precision and MatrixProduct's panel
// order; it is mapped read-only, so every engine of a process shares one copy.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kaviplex {

class MappedFile;
class SentencePieces;

class SentenceEncoder {
public:
    static constexpr const char* fileName = "english-use-lite-512d.kvm";
    static constexpr int dimension = 512;
    // The graph reads no piece past this many: a longer text is embedded
    // by its first pieces.
    static constexpr std::size_t maxPieces = 128;

    struct Piece {
        std::string text;  // UTF-8, "▁" marks a word start
        double score = 0;  // log probability
    };

    // One weight array of the file: `rows` × `columns` values, row-major (a
    // vector has one row), given as float32.
    struct Tensor {
        std::string name;
        std::size_t rows = 0;
        std::size_t columns = 0;
    };

    // The arrays of a model whose piece embeddings have `embeddingRows` rows.
    static std::vector<Tensor> tensors(std::size_t embeddingRows);

    // Writes a model file. The first `reserved` pieces (the unknown piece,
    // control pieces) are never matched in a text; `weights` holds every
    // array of tensors() by name, of its size. Throws std::runtime_error.
    static void write(const std::string& path, const std::vector<Piece>& pieces, std::size_t reserved,
                      std::size_t embeddingRows, const std::map<std::string, std::vector<float>>& weights);

    // The mapped model at `path`, or null when the file is missing or is not
    // a model file of this format.
    static std::shared_ptr<const SentenceEncoder> load(const std::string& path);
    // The installed model, found as the word model is (MappedFile); loaded
    // once per process and shared; null when there is none.
    static std::shared_ptr<const SentenceEncoder> installed();
    static std::optional<std::string> installedPath();

    ~SentenceEncoder();
    SentenceEncoder(const SentenceEncoder&) = delete;
    SentenceEncoder& operator=(const SentenceEncoder&) = delete;

    // The mean vector of typical texts (the calibration texts the file was
    // built with): the part every vector shares, which puts unrelated texts
    // close together unless it is taken away. dimension values.
    std::span<const float> centre() const;

    std::vector<int> tokenize(std::string_view text) const;
    // The unit vector of a text's pieces (at most maxPieces are read); empty
    // for no pieces or an id outside the vocabulary.
    std::vector<float> encode(std::span<const int> ids) const;
    // tokenize, then encode, in double precision; none for the empty text.
    std::optional<std::vector<double>> embed(std::string_view text) const;

private:
    SentenceEncoder();
    struct Weights;

    std::unique_ptr<const MappedFile> file_;
    std::unique_ptr<const SentencePieces> pieces_;
    std::unique_ptr<const Weights> weights_;
};

}  // namespace kaviplex
