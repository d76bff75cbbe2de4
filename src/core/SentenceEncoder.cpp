/*
 * Writes and loads a sentence encoder kept in one file, and turns a text into a 512-value unit
 * vector with it. write lays out a header, the pieces' scores, offsets and text pool, then every
 * array named by tensors(), each on a 64-byte boundary. load maps that file, checks the same
 * layout, and points Weights into the mapping without copying. encode takes piece ids from
 * tokenize, embeds them with a sine and cosine timing signal, runs two pre-norm transformer
 * layers, then mean-pools and projects to a tanh vector of length one. installed loads the encoder
 * once and shares it.
 */
#include "SentenceEncoder.h"

#include "MappedFile.h"
#include "MatrixProduct.h"
#include "SentencePieces.h"

#include <Eigen/Core>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace kaviplex {
namespace {

// File layout, little-endian: header (64 bytes), piece scores (f64 × count),
// piece offsets into the pool (u32 × (count + 1)), the pool (UTF-8), then
// each array of tensors() as float32, every array starting on 64 bytes.
constexpr char magic[8] = {'K', 'V', 'P', 'X', 'U', 'S', 'E', '1'};
// Every array begins on a 64-byte offset, which the Aligned64 row maps below rely on; both write's
// padding and load's walk over the arrays use this rule.
constexpr std::size_t headerSize = 64;
constexpr std::size_t alignment = 64;

// load checks that reserved is at most pieceCount and that embeddingRows is at least pieceCount,
// as write does; 8 + 4 × 4 + 40 bytes make the 64 asserted below.
struct Header {
    char magic[8];
    std::uint32_t pieceCount;
    std::uint32_t reserved;
    std::uint32_t embeddingRows;
    std::uint32_t poolSize;
    std::uint8_t unused[40];
};
static_assert(sizeof(Header) == headerSize);
// load reads the counts, offsets and floats in place through casts, with no byte swapping, so only
// little-endian hosts can read the file.
static_assert(std::endian::native == std::endian::little, "the model file is read in place as little-endian");

constexpr std::size_t embeddingWidth = 256;
constexpr std::size_t modelWidth = 512;
constexpr std::size_t feedForwardWidth = 1536;
// Half of each 256-value embedding takes the sines of the timing signal and the other half the
// cosines, so there are 128 timescales.
constexpr std::size_t timescaleCount = embeddingWidth / 2;
// The head width follows each layer's input: 256 / 4 = 64 in the first layer and 512 / 4 = 128 in
// the second.
constexpr int heads = 4;
constexpr float normEpsilon = 1e-6f;
constexpr float unitEpsilon = 1e-12f;

// Rounds up to the next multiple of 64 and leaves a multiple unchanged: 100 gives 128, 128 stays
// 128, and 0 stays 0.
std::size_t aligned(std::size_t offset) {
    return (offset + alignment - 1) / alignment * alignment;
}

// Where the first array starts, after the 8-byte scores, the count + 1 four-byte offsets and the
// pool; for 1000 pieces and a 5000-byte pool, 64 + 8000 + 4004 + 5000 = 17068 rounds to 17088.
std::size_t weightsOffset(std::size_t count, std::size_t poolSize) {
    return aligned(headerSize + 8 * count + 4 * (count + 1) + poolSize);
}

// The two transformer layers: the first widens the 256-value piece
// embeddings to the model's 512 and projects its residual to match.
struct LayerShape {
    std::string prefix;
    std::size_t input;
};
// The first layer's input of 256 differs from modelWidth, so only it gets a residual kernel and
// bias; the second layer's input is already 512.
const LayerShape layerShapes[] = {{"layer0/", embeddingWidth}, {"layer1/", modelWidth}};

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowMap = Eigen::Map<const Eigen::RowVectorXf, Eigen::Aligned64>;

}  // namespace

// This order fixes the file's layout for both write and load, so reordering or reshaping an entry
// makes existing files fail load's size check.
std::vector<SentenceEncoder::Tensor> SentenceEncoder::tensors(std::size_t embeddingRows) {
    std::vector<Tensor> list = {{"embeddings", embeddingRows, embeddingWidth}, {"timescales", 1, timescaleCount}};
    for (const auto& [prefix, input] : layerShapes) {
        const std::vector<Tensor> layer = {
            {prefix + "attentionNorm/scale", 1, input},
            {prefix + "attentionNorm/bias", 1, input},
            {prefix + "qkv/kernel", input, 3 * input},
            {prefix + "qkv/bias", 1, 3 * input},
            {prefix + "output/kernel", input, modelWidth},
            {prefix + "output/bias", 1, modelWidth},
            {prefix + "feedForwardNorm/scale", 1, modelWidth},
            {prefix + "feedForwardNorm/bias", 1, modelWidth},
            {prefix + "feedForward1/kernel", modelWidth, feedForwardWidth},
            {prefix + "feedForward1/bias", 1, feedForwardWidth},
            {prefix + "feedForward2/kernel", feedForwardWidth, modelWidth},
            {prefix + "feedForward2/bias", 1, modelWidth},
        };
        list.insert(list.end(), layer.begin(), layer.end());
        // A residual projection is listed only where the layer's input width differs from
        // modelWidth.
        if (input != modelWidth) {
            list.push_back({prefix + "residual/kernel", input, modelWidth});
            list.push_back({prefix + "residual/bias", 1, modelWidth});
        }
    }
    list.push_back({"pooled/kernel", modelWidth, modelWidth});
    list.push_back({"pooled/bias", 1, modelWidth});
    list.push_back({"centre", 1, modelWidth});
    return list;
}

// The arrays of the mapped file by name, each a view into the mapping.
namespace {

using Kernel = const std::uint16_t*;  // half precision, in MatrixProduct's panel order

// Each pointer refers to the mapped file; a null residual tells encode that the layer adds its
// input to its output unchanged.
struct LayerWeights {
    const float *attentionNormScale, *attentionNormBias;
    Kernel qkv, output;
    const float *qkvBias, *outputBias;
    const float *feedForwardNormScale, *feedForwardNormBias;
    Kernel feedForward1, feedForward2;
    const float *feedForward1Bias, *feedForward2Bias;
    Kernel residual = nullptr;  // only where the layer widens
    const float* residualBias = nullptr;
    std::size_t input;
};

// The name's suffix decides storage: a kernel is half precision in panel order, 2 bytes a value,
// and any other array is float32, 4 bytes a value.
bool isKernel(const SentenceEncoder::Tensor& tensor) {
    return tensor.name.ends_with("/kernel");
}

}  // namespace

// Every pointer points into the encoder's mapped file, so it is valid only while that mapping,
// held in file_, lives.
struct SentenceEncoder::Weights {
    const float* embeddings;
    const float* timescales;
    LayerWeights layers[2];
    Kernel pooled;
    const float* pooledBias;
    const float* centre;
    std::size_t embeddingRows;
};

namespace {

using MatrixView = Eigen::Map<Matrix>;

RowMap row(const float* values, std::size_t size) {
    return RowMap(values, static_cast<Eigen::Index>(size));
}

// The memory of one thread's forward passes, kept from call to call: a long
// text's matrices take megabytes, and memory handed back to the system after
// each call would be faulted in again, page by page, on the next (a third of
// the time of a long text).
class Scratch {
public:
    // One buffer for each role; stream holds the residual stream, which serves as the embeddings,
    // each layer's input and output, and finally the input of the mean.
    enum Buffer { stream, normed, qkv, logits, combined, attended, residual, hidden, bufferCount };

    // A buffer only grows and is never shrunk; taking it again with another shape reinterprets the
    // same memory, and growing it can move the data, so an older view of it must not be read
    // afterwards.
    MatrixView take(Buffer buffer, std::size_t rows, std::size_t columns) {
        std::vector<float>& memory = buffers_[buffer];
        if (memory.size() < rows * columns)
            memory.resize(rows * columns);
        return MatrixView(memory.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
    }

private:
    std::vector<float> buffers_[bufferCount];
};

// Normalises each row by its own mean and population variance, dividing by the width, then applies
// scale and bias per column; the row [1, 3] has mean 2 and variance 1, and becomes about [-1, 1]
// before scale and bias.
void layerNorm(const MatrixView& x, const float* scale, const float* bias, MatrixView& y) {
    const auto width = static_cast<std::size_t>(x.cols());
    for (Eigen::Index r = 0; r < x.rows(); ++r) {
        const float mean = x.row(r).mean();
        const float variance = (x.row(r).array() - mean).square().sum() / static_cast<float>(width);
        const float inverse = 1.0f / std::sqrt(variance + normEpsilon);
        y.row(r) = ((x.row(r).array() - mean) * inverse).matrix().cwiseProduct(row(scale, width)) + row(bias, width);
    }
}

// Computes y = x · kernel + bias; the caller sizes y, and its column count gives both the kernel's
// output width and the bias length.
void affine(const MatrixView& x, Kernel kernel, const float* bias, MatrixView& y) {
    MatrixProduct::multiply(x.data(), static_cast<std::size_t>(x.rows()), static_cast<std::size_t>(x.cols()), kernel,
                            static_cast<std::size_t>(y.cols()), y.data());
    y.rowwise() += row(bias, static_cast<std::size_t>(y.cols()));
}

// Multi-head self-attention over every piece (a single text has no padding),
// from the normed input to the layer's output projection.
void attention(Scratch& scratch, const MatrixView& normedInput, const LayerWeights& layer, MatrixView& output) {
    // The qkv columns hold queries in [0, w), keys in [w, 2w) and values in [2w, 3w); head h uses
    // its own slice of each, so in the first layer head 2 reads columns 128 to 191, 384 to 447 and
    // 704 to 767.
    const std::size_t n = static_cast<std::size_t>(normedInput.rows());
    const std::size_t width = layer.input;
    const auto headWidth = static_cast<Eigen::Index>(width / heads);
    const auto w = static_cast<Eigen::Index>(width);
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    MatrixView qkv = scratch.take(Scratch::qkv, n, 3 * width);
    affine(normedInput, layer.qkv, layer.qkvBias, qkv);
    MatrixView logits = scratch.take(Scratch::logits, n, n);
    MatrixView combined = scratch.take(Scratch::combined, n, width);
    for (Eigen::Index h = 0; h < heads; ++h) {
        // The 1 / sqrt(headWidth) scale is applied to the queries before the product; one n × n
        // logits buffer is reused by every head.
        logits.noalias() = (qkv.middleCols(h * headWidth, headWidth) * scale) *
                           qkv.middleCols(w + h * headWidth, headWidth).transpose();
        for (Eigen::Index r = 0; r < logits.rows(); ++r) {
            // The row's maximum is subtracted before exp so that large logits cannot overflow; the
            // softmax result is unchanged.
            logits.row(r).array() = (logits.row(r).array() - logits.row(r).maxCoeff()).exp();
            logits.row(r) /= logits.row(r).sum();
        }
        combined.middleCols(h * headWidth, headWidth).noalias() =
            logits * qkv.middleCols(2 * w + h * headWidth, headWidth);
    }
    // The heads' outputs are projected to modelWidth in both layers, so the first layer's 256 wide
    // input comes out 512 wide.
    affine(combined, layer.output, layer.outputBias, output);
}

}  // namespace

// Ids past maxPieces are dropped; an empty id list or any id outside the embedding rows gives an
// empty vector, which embed turns into no vector.
std::vector<float> SentenceEncoder::encode(std::span<const int> ids) const {
    const Weights& w = *weights_;
    const std::size_t n = std::min(ids.size(), maxPieces);
    if (n == 0)
        return {};
    for (std::size_t i = 0; i < n; ++i)
        if (ids[i] < 0 || static_cast<std::size_t>(ids[i]) >= w.embeddingRows)
            return {};
    // Each thread keeps its own buffers, so concurrent calls of this const method on different
    // threads never share scratch memory.
    thread_local Scratch scratch;

    // The graph adds the timing signal to the piece's embedding and that sum
    // to the embedding again: 2e + t.
    MatrixView embedded = scratch.take(Scratch::stream, n, embeddingWidth);
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<Eigen::Index>(i);
        // At position 0 the angle is 0, so the first half gains sin 0 = 0 and the second half
        // gains cos 0 = 1.
        embedded.row(r) = 2.0f * row(w.embeddings + static_cast<std::size_t>(ids[i]) * embeddingWidth, embeddingWidth);
        for (std::size_t k = 0; k < timescaleCount; ++k) {
            const float angle = static_cast<float>(i) * w.timescales[k];
            embedded(r, static_cast<Eigen::Index>(k)) += std::sin(angle);
            embedded(r, static_cast<Eigen::Index>(timescaleCount + k)) += std::cos(angle);
        }
    }

    // Pre-norm layers: x + attention(norm(x)), then that + feedForward(norm(that)).
    for (const LayerWeights& layer : w.layers) {
        const MatrixView x = scratch.take(Scratch::stream, n, layer.input);
        MatrixView normed = scratch.take(Scratch::normed, n, layer.input);
        layerNorm(x, layer.attentionNormScale, layer.attentionNormBias, normed);
        MatrixView attended = scratch.take(Scratch::attended, n, modelWidth);
        attention(scratch, normed, layer, attended);
        // In the first layer the input is widened from 256 to 512 by the residual projection
        // before it is added; in the second layer it is added as it is.
        if (layer.residual) {
            MatrixView widened = scratch.take(Scratch::residual, n, modelWidth);
            affine(x, layer.residual, layer.residualBias, widened);
            attended += widened;
        } else {
            attended += x;
        }
        MatrixView ffnNormed = scratch.take(Scratch::normed, n, modelWidth);
        layerNorm(attended, layer.feedForwardNormScale, layer.feedForwardNormBias, ffnNormed);
        MatrixView hidden = scratch.take(Scratch::hidden, n, feedForwardWidth);
        affine(ffnNormed, layer.feedForward1, layer.feedForward1Bias, hidden);
        // ReLU: negative hidden values become 0.
        hidden = hidden.cwiseMax(0.0f);
        // The layer's input is no longer read: its output takes its place.
        MatrixView output = scratch.take(Scratch::stream, n, modelWidth);
        affine(hidden, layer.feedForward2, layer.feedForward2Bias, output);
        output += attended;
    }

    // The mean is copied into an owning matrix, since stream's memory stays in scratch; the two
    // views only let affine accept the 1-row results.
    Matrix mean = scratch.take(Scratch::stream, n, modelWidth).colwise().mean();
    Matrix pooled(1, static_cast<Eigen::Index>(modelWidth));
    MatrixView meanView(mean.data(), 1, mean.cols()), pooledView(pooled.data(), 1, pooled.cols());
    affine(meanView, w.pooled, w.pooledBias, pooledView);
    pooled = pooled.array().tanh();
    // Scales the vector to length one; an all-zero vector is divided by sqrt(1e-12) = 1e-6 and
    // stays zero, instead of dividing by zero.
    pooled /= std::sqrt(std::max(pooled.squaredNorm(), unitEpsilon));
    return std::vector<float>(pooled.data(), pooled.data() + pooled.size());
}

// The 512 values of the file's "centre" array, read in place from the mapping.
std::span<const float> SentenceEncoder::centre() const {
    return {weights_->centre, modelWidth};
}

std::vector<int> SentenceEncoder::tokenize(std::string_view text) const {
    return pieces_->segment(text);
}

// No vector when the text gives no pieces or an out-of-range id; otherwise the floats are widened
// to doubles.
std::optional<std::vector<double>> SentenceEncoder::embed(std::string_view text) const {
    const std::vector<int> ids = tokenize(text);
    const std::vector<float> vector = encode(ids);
    if (vector.empty())
        return std::nullopt;
    return std::vector<double>(vector.begin(), vector.end());
}

void SentenceEncoder::write(const std::string& path, const std::vector<Piece>& pieces, std::size_t reserved,
                            std::size_t embeddingRows, const std::map<std::string, std::vector<float>>& weights) {
    // The same rules that load checks, so a file that write accepts can be read back.
    if (pieces.empty() || reserved > pieces.size() || embeddingRows < pieces.size())
        throw std::runtime_error("a sentence encoder needs an embedding row for each of its pieces");
    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.pieceCount = static_cast<std::uint32_t>(pieces.size());
    header.reserved = static_cast<std::uint32_t>(reserved);
    header.embeddingRows = static_cast<std::uint32_t>(embeddingRows);
    std::vector<double> scores;
    // Offsets begin at 0, and each piece adds the end of its text in the pool: pieces "ab" and "c"
    // give the pool "abc" and the offsets 0, 2, 3.
    std::vector<std::uint32_t> offsets{0};
    std::string pool;
    for (const Piece& piece : pieces) {
        scores.push_back(piece.score);
        pool += piece.text;
        offsets.push_back(static_cast<std::uint32_t>(pool.size()));
    }
    header.poolSize = static_cast<std::uint32_t>(pool.size());

    // A build that stops half-way must not leave a file that looks finished.
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        std::size_t written = 0;
        auto put = [&](const void* data, std::size_t size) {
            out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
            written += size;
        };
        // Writes zeros up to the next 64-byte boundary; with 17068 bytes written, it writes 20.
        auto pad = [&] {
            const std::string zeros(aligned(written) - written, '\0');
            put(zeros.data(), zeros.size());
        };
        put(&header, sizeof header);
        put(scores.data(), 8 * scores.size());
        put(offsets.data(), 4 * offsets.size());
        put(pool.data(), pool.size());
        pad();
        for (const Tensor& tensor : tensors(embeddingRows)) {
            auto it = weights.find(tensor.name);
            // Each listed tensor must be present with exactly rows × columns values; names in
            // weights that tensors() does not list are never written.
            if (it == weights.end() || it->second.size() != tensor.rows * tensor.columns)
                throw std::runtime_error("missing or misshapen weights: " + tensor.name);
            if (isKernel(tensor)) {
                // Kernels are stored as panelled half-precision values, 2 bytes each, the same
                // stride that load uses for them.
                const auto panelled = MatrixProduct::panelled(it->second.data(), tensor.rows, tensor.columns);
                put(panelled.data(), 2 * panelled.size());
            } else {
                put(it->second.data(), 4 * it->second.size());
            }
            pad();
        }
        out.close();
        // The stream is checked after close, so a failed final flush also throws.
        if (!out)
            throw std::runtime_error("cannot write " + temporary);
    }
    // Only a complete, closed file reaches path; a throw above leaves the ".partial" file and does
    // not touch path.
    std::filesystem::rename(temporary, path);
}

SentenceEncoder::SentenceEncoder() = default;
SentenceEncoder::~SentenceEncoder() = default;

std::shared_ptr<const SentenceEncoder> SentenceEncoder::load(const std::string& path) {
    auto file = MappedFile::open(path);
    // A missing file, or one too short to hold a header, gives nullptr; every failed check below
    // also gives nullptr rather than throwing.
    if (!file || file->bytes().size() < headerSize)
        return nullptr;
    const std::size_t size = file->bytes().size();
    const auto* bytes = reinterpret_cast<const char*>(file->bytes().data());
    Header header;
    std::memcpy(&header, bytes, sizeof header);
    const std::size_t count = header.pieceCount;
    // The weightsOffset bound keeps the scores, offsets and pool inside the mapping before any of
    // them is read.
    if (std::memcmp(header.magic, magic, sizeof magic) != 0 || count == 0 || header.reserved > count ||
        header.embeddingRows < count || weightsOffset(count, header.poolSize) > size)
        return nullptr;

    // Every piece must lie inside the pool, so that no lookup reads outside
    // the mapping.
    const auto* scores = reinterpret_cast<const double*>(bytes + headerSize);
    const auto* offsets = reinterpret_cast<const std::uint32_t*>(bytes + headerSize + 8 * count);
    const char* pool = reinterpret_cast<const char*>(offsets + count + 1);
    // With the first offset 0, the last equal to poolSize and every step non-decreasing, each
    // piece's text lies inside the pool.
    if (offsets[0] != 0 || offsets[count] != header.poolSize)
        return nullptr;
    std::vector<std::string_view> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (offsets[i] > offsets[i + 1])
            return nullptr;
        texts.emplace_back(pool + offsets[i], offsets[i + 1] - offsets[i]);
    }

    std::map<std::string, const float*> arrays;
    std::map<std::string, Kernel> kernels;
    // Walks the arrays with the same order, strides and padding as write; at != size rejects a
    // file that is truncated or has bytes left over.
    std::size_t at = weightsOffset(count, header.poolSize);
    for (const Tensor& tensor : tensors(header.embeddingRows)) {
        if (isKernel(tensor))
            kernels[tensor.name] = reinterpret_cast<Kernel>(bytes + at);
        else
            arrays[tensor.name] = reinterpret_cast<const float*>(bytes + at);
        at = aligned(at + (isKernel(tensor) ? 2 : 4) * tensor.rows * tensor.columns);
    }
    if (at != size)
        return nullptr;

    // Each name comes from tensors(), so each lookup finds the pointer set above.
    auto weights = std::make_unique<Weights>();
    weights->embeddings = arrays["embeddings"];
    weights->timescales = arrays["timescales"];
    weights->embeddingRows = header.embeddingRows;
    for (std::size_t l = 0; l < std::size(layerShapes); ++l) {
        const std::string& p = layerShapes[l].prefix;
        LayerWeights& layer = weights->layers[l];
        layer.input = layerShapes[l].input;
        layer.attentionNormScale = arrays[p + "attentionNorm/scale"];
        layer.attentionNormBias = arrays[p + "attentionNorm/bias"];
        layer.qkv = kernels[p + "qkv/kernel"];
        layer.qkvBias = arrays[p + "qkv/bias"];
        layer.output = kernels[p + "output/kernel"];
        layer.outputBias = arrays[p + "output/bias"];
        layer.feedForwardNormScale = arrays[p + "feedForwardNorm/scale"];
        layer.feedForwardNormBias = arrays[p + "feedForwardNorm/bias"];
        layer.feedForward1 = kernels[p + "feedForward1/kernel"];
        layer.feedForward1Bias = arrays[p + "feedForward1/bias"];
        layer.feedForward2 = kernels[p + "feedForward2/kernel"];
        layer.feedForward2Bias = arrays[p + "feedForward2/bias"];
        // Only the first layer has a residual kernel; in the second layer the pointers stay null.
        if (kernels.contains(p + "residual/kernel")) {
            layer.residual = kernels[p + "residual/kernel"];
            layer.residualBias = arrays[p + "residual/bias"];
        }
    }
    weights->pooled = kernels["pooled/kernel"];
    weights->pooledBias = arrays["pooled/bias"];
    weights->centre = arrays["centre"];

    std::shared_ptr<SentenceEncoder> encoder(new SentenceEncoder());
    encoder->pieces_ = std::make_unique<SentencePieces>(texts, std::span(scores, count), header.reserved);
    encoder->weights_ = std::move(weights);
    // The encoder owns the mapping, which keeps the weights and piece texts that point into it
    // valid.
    encoder->file_ = std::move(file);
    return encoder;
}

std::optional<std::string> SentenceEncoder::installedPath() {
    return MappedFile::installedPath(fileName);
}

// The first successful load is kept for the rest of the process; a nullptr is not cached, so a
// later call tries again, and the mutex makes concurrent first calls load only once.
std::shared_ptr<const SentenceEncoder> SentenceEncoder::installed() {
    static std::mutex mutex;
    static std::shared_ptr<const SentenceEncoder> cached;
    std::lock_guard lock(mutex);
    if (!cached)
        if (auto path = installedPath())
            cached = load(*path);
    return cached;
}

}  // namespace kaviplex
