#pragma once
// The English word-vector model behind the sentence embeddings: a vocabulary
// of lower-case words, one vector of float16 values per word, each word's
// frequency rank in the corpus the vectors were trained on, and the two
// constants that take the common part out of a sentence vector (the mean of
// sentence vectors and their first principal direction).
//
// The file is built once, at build time, from the pretrained GloVe vectors
// and memory-mapped read-only, so every engine of a process shares one copy
// and only the pages of words actually looked up are read from disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kaviplex {

class MappedFile;

class EmbeddingModel {
public:
    // One vocabulary entry as the model file is written from it.
    struct Word {
        std::string text;  // lower case, one token of tokenize()
        std::uint32_t rank = 0;  // 1 for the most frequent word of the corpus
        std::vector<float> vector;
    };

    // What is subtracted from every sentence vector.
    struct Constants {
        std::vector<double> mean;
        std::vector<double> principalDirection;  // unit length
    };

    // The file name under share/kaviplex of the installed model.
    static constexpr const char* fileName = "english-glove-100d.kvm";

    // Weight of a word in a sentence: a / (a + p(w)) with this a.
    static constexpr double smoothing = 1e-3;

    // The mapped model at `path`, or null when the file is missing or is not
    // a model file of this format.
    static std::shared_ptr<const EmbeddingModel> load(const std::string& path);

    // The installed model: beside the library's own files
    // (<libdir>/../share/kaviplex), then under the install prefix. Loaded
    // once per process and shared; null when neither place has one.
    static std::shared_ptr<const EmbeddingModel> installed();
    // Where installed() finds its file, or none.
    static std::optional<std::string> installedPath();

    // Writes a model file. `rankCount` is the size of the corpus vocabulary
    // the ranks count in (it sets the Zipf normaliser); every word needs a
    // vector of the same length. Throws std::runtime_error when it cannot.
    static void write(const std::string& path, const std::vector<Word>& words, std::uint32_t rankCount,
                      const Constants& constants);

    // The mean and the first principal direction of the sentence vectors of
    // texts whose words follow the corpus frequencies: a sentence is an
    // average of independent draws of a weighted word vector, so both follow
    // from the word distribution itself, without sampling texts.
    static Constants computeConstants(const std::vector<Word>& words, std::uint32_t rankCount);

    // Lower-cased (root locale, NFC) words made of letters, combining marks,
    // digits and apostrophes (a typographic apostrophe becomes "'"); every
    // other character separates words.
    static std::vector<std::u32string> tokenize(std::string_view text);

    // True when `text` is exactly one word of tokenize(), so that a text can
    // ever look it up.
    static bool isVocabularyWord(std::string_view text);

    ~EmbeddingModel();
    EmbeddingModel(const EmbeddingModel&) = delete;
    EmbeddingModel& operator=(const EmbeddingModel&) = delete;

    int dimension() const { return static_cast<int>(dimension_); }
    std::size_t size() const { return count_; }

    // The index of a vocabulary word (UTF-8), or none.
    std::optional<std::size_t> find(std::string_view word) const;
    std::optional<std::size_t> find(std::u32string_view word) const;
    std::string_view word(std::size_t index) const;
    std::uint32_t rank(std::size_t index) const;
    // p(w) of Zipf's law: 1 / (rank × H), H the harmonic number of rankCount.
    double probability(std::size_t index) const;
    // Adds weight × the word's vector to `sum` (dimension() values).
    void addVector(std::size_t index, double weight, std::span<double> sum) const;

    std::span<const double> mean() const;
    std::span<const double> principalDirection() const;

private:
    EmbeddingModel() = default;

    std::unique_ptr<const MappedFile> file_;
    std::uint32_t dimension_ = 0;
    std::size_t count_ = 0;
    double zipfNormaliser_ = 1;
    const double* mean_ = nullptr;
    const double* direction_ = nullptr;
    const std::uint32_t* offsets_ = nullptr;
    const std::uint32_t* ranks_ = nullptr;
    const std::uint16_t* vectors_ = nullptr;
    const char* pool_ = nullptr;
};

}  // namespace kaviplex
