#include "SentenceEncoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace kaviplex {
namespace {

using test::TempDir;

// What the model package's own tokeniser and TensorFlow.js running its graph
// give (data/embedding/reference/make-reference.mjs wrote the file).
const nlohmann::json& reference() {
    static const nlohmann::json fixture = [] {
        std::ifstream in(std::string(KAVIPLEX_TEST_DATA) + "/sentence-encoder-reference.json");
        return nlohmann::json::parse(in);
    }();
    return fixture;
}

class InstalledEncoder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!encoder_)
            GTEST_SKIP() << "the sentence encoder is not built";
    }

    std::shared_ptr<const SentenceEncoder> encoder_ = SentenceEncoder::installed();
};

// The table covers known pieces, case, digits and punctuation, NFKC (the
// "fi" ligature), characters no piece holds (a run of them is one unknown
// piece), a tab and two spaces, and the empty text.
TEST_F(InstalledEncoder, SegmentsAsThePackagesTokeniser) {
    for (const auto& entry : reference().at("tokens")) {
        const std::string text = entry.at("text");
        EXPECT_EQ(encoder_->tokenize(text), entry.at("ids").get<std::vector<int>>()) << text;
    }
}

double cosine(const std::vector<double>& a, const std::vector<double>& b) {
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return dot / std::sqrt(aa * bb);
}

// Sentences of one to more than 128 pieces (the graph reads the first 128),
// with an unknown piece, code, line feeds and an emoji among them.
TEST_F(InstalledEncoder, GivesTheGraphsVectors) {
    for (const auto& entry : reference().at("vectors")) {
        const std::string text = entry.at("text");
        EXPECT_EQ(encoder_->tokenize(text), entry.at("ids").get<std::vector<int>>()) << text;
        const auto vector = encoder_->embed(text);
        ASSERT_TRUE(vector) << text;
        ASSERT_EQ(vector->size(), static_cast<std::size_t>(SentenceEncoder::dimension)) << text;
        EXPECT_GE(cosine(*vector, entry.at("vector").get<std::vector<double>>()), 0.999) << text;
        EXPECT_NEAR(cosine(*vector, *vector), 1.0, 1e-6) << text;
    }
}

TEST_F(InstalledEncoder, EmbedsNoEmptyTextAndNoUnknownId) {
    EXPECT_FALSE(encoder_->embed(""));
    EXPECT_TRUE(encoder_->embed(" "));  // "▁▁": pieces like any other text's
    EXPECT_TRUE(encoder_->encode(std::vector<int>{}).empty());
    EXPECT_TRUE(encoder_->encode(std::vector<int>{9, -1}).empty());
    EXPECT_TRUE(encoder_->encode(std::vector<int>{9, 1'000'000}).empty());
    EXPECT_FALSE(encoder_->encode(std::vector<int>{0}).empty());  // the unknown piece has an embedding
}

TEST_F(InstalledEncoder, RefusesFilesThatAreNotWholeModels) {
    const TempDir dir;
    const std::string installed = *SentenceEncoder::installedPath();
    const auto size = std::filesystem::file_size(installed);
    std::filesystem::copy_file(installed, dir / "short.kvm");
    std::filesystem::resize_file(dir / "short.kvm", size - 64);
    std::filesystem::copy_file(installed, dir / "long.kvm");
    std::filesystem::resize_file(dir / "long.kvm", size + 64);
    std::ofstream(dir / "text.kvm") << "KVPXUSE1 but not a model";
    std::ofstream(dir / "empty.kvm");
    for (const char* name : {"short.kvm", "long.kvm", "text.kvm", "empty.kvm", "missing.kvm"})
        EXPECT_EQ(SentenceEncoder::load(dir / name), nullptr) << name;
    EXPECT_NE(SentenceEncoder::load(installed), nullptr);
}

TEST(SentenceEncoderFile, WriteRefusesMissingOrMisshapenWeights) {
    const TempDir dir;
    const std::vector<SentenceEncoder::Piece> pieces = {{"<unk>", 0}, {"\u2581a", -1}, {"\u2581", -2}, {"a", -2}};
    std::map<std::string, std::vector<float>> weights;
    for (const auto& tensor : SentenceEncoder::tensors(4))
        weights[tensor.name].assign(tensor.rows * tensor.columns, 0.5f);
    SentenceEncoder::write(dir / "whole.kvm", pieces, 1, 4, weights);
    const auto encoder = SentenceEncoder::load(dir / "whole.kvm");
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->tokenize("a a"), (std::vector<int>{1, 1}));
    EXPECT_EQ(encoder->tokenize("b"), (std::vector<int>{2, 0}));  // no piece starts with "b"

    weights["layer1/qkv/bias"].pop_back();
    EXPECT_THROW(SentenceEncoder::write(dir / "short.kvm", pieces, 1, 4, weights), std::runtime_error);
    weights.erase("layer1/qkv/bias");
    EXPECT_THROW(SentenceEncoder::write(dir / "missing.kvm", pieces, 1, 4, weights), std::runtime_error);
    EXPECT_THROW(SentenceEncoder::write(dir / "rows.kvm", pieces, 1, 3, weights), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "short.kvm"));
}

}  // namespace
}  // namespace kaviplex
