/*
 * Maps a binary word-vector file and serves lookups straight from the mapping, and also writes
 * that file from a word list. write sorts and deduplicates the words, packs their text into one
 * pool with an offset table, converts vectors to half floats and stores the mean and direction
 * passed in, which computeConstants derives from a word list. load checks the header and every
 * offset and rank once, then keeps raw pointers into the mapping, which file_ owns for the model's
 * lifetime. find, word, rank, probability and addVector then index those arrays with no further
 * checks, and tokenize and isVocabularyWord decide which strings a lookup can ever be given.
 */
#include "EmbeddingModel.h"

#include "Half.h"
#include "MappedFile.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace kaviplex {
namespace {

// File layout, all little-endian, every array aligned to its element size:
//   header (64 bytes), mean (f64 × dimension), principal direction
//   (f64 × dimension), word offsets into the pool (u32 × (count + 1)),
//   ranks (u32 × count), vectors (f16 × count × dimension), word pool
//   (UTF-8, sorted by bytes so a word is found by binary search).
constexpr char magic[8] = {'K', 'V', 'P', 'X', 'E', 'M', 'B', '1'};
// The only vector encoding load accepts, and the one write always stores.
constexpr std::uint32_t float16Format = 1;
constexpr std::size_t headerSize = 64;

// Copied out with memcpy rather than cast, so reading it does not depend on how the mapping is
// aligned; 8 + 4 × 4 + 8 + 8 + 24 bytes make exactly 64 with no padding.
struct Header {
    char magic[8];
    std::uint32_t dimension;
    std::uint32_t count;
    std::uint32_t rankCount;
    std::uint32_t vectorFormat;
    double zipfNormaliser;
    std::uint64_t poolSize;
    std::uint8_t reserved[24];
};
static_assert(sizeof(Header) == headerSize);
static_assert(std::endian::native == std::endian::little, "the model file is read in place as little-endian");

struct Layout {
    std::size_t mean, direction, offsets, ranks, vectors, pool, total;
};

// Arrays follow one another from the widest element to the narrowest, which keeps each aligned to
// its size. Example: dimension 100, count 2 and a 10-byte pool give mean 64, direction 864,
// offsets 1664, ranks 1676, vectors 1684, pool 2084 and total 2094.
Layout layoutFor(std::size_t dimension, std::size_t count, std::size_t poolSize) {
    Layout l{};
    l.mean = headerSize;
    l.direction = l.mean + 8 * dimension;
    l.offsets = l.direction + 8 * dimension;
    l.ranks = l.offsets + 4 * (count + 1);
    l.vectors = l.ranks + 4 * count;
    l.pool = l.vectors + 2 * count * dimension;
    l.total = l.pool + poolSize;
    return l;
}

// Example: n = 3 gives 1/3 + 1/2 + 1 ≈ 1.833. n = 0 runs no step and gives 0, which load rejects
// as a normaliser.
double harmonicNumber(std::uint32_t n) {
    double h = 0;
    for (std::uint32_t r = n; r >= 1; --r)  // smallest terms first, for accuracy
        h += 1.0 / r;
    return h;
}

// Letters, combining marks and decimal digits, plus the ASCII apostrophe that tokenize maps the
// typographic one to, so "don't" stays one word while a hyphen splits two.
bool isWordCharacter(UChar32 c) {
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0 || c == U'\'';
}

// Looked up for every edit of an unknown word, so kept off ICU's conversions.
std::string toUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    // Chooses 1 to 4 bytes by the code point's range; é (U+00E9) becomes 0xC3 0xA9.
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

EmbeddingModel::~EmbeddingModel() = default;

// Returns null on any mismatch. The model is created first so that file_ holds the mapping, and an
// early return releases both together.
std::shared_ptr<const EmbeddingModel> EmbeddingModel::load(const std::string& path) {
    auto file = MappedFile::open(path);
    if (!file || file->bytes().size() < headerSize)
        return nullptr;
    const std::size_t size = file->bytes().size();
    const auto* bytes = reinterpret_cast<const char*>(file->bytes().data());
    std::shared_ptr<EmbeddingModel> model(new EmbeddingModel());
    model->file_ = std::move(file);
    Header header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, magic, sizeof magic) != 0 || header.vectorFormat != float16Format ||
        header.dimension == 0 || header.dimension > 4096 || !(header.zipfNormaliser > 0))
        return nullptr;
    const Layout layout = layoutFor(header.dimension, header.count, header.poolSize);
    // The computed total must equal the file size exactly, so a truncated file and one with
    // trailing bytes are both rejected.
    if (header.poolSize > size || layout.total != size)
        return nullptr;

    model->dimension_ = header.dimension;
    model->count_ = header.count;
    model->zipfNormaliser_ = header.zipfNormaliser;
    model->mean_ = reinterpret_cast<const double*>(bytes + layout.mean);
    model->direction_ = reinterpret_cast<const double*>(bytes + layout.direction);
    model->offsets_ = reinterpret_cast<const std::uint32_t*>(bytes + layout.offsets);
    model->ranks_ = reinterpret_cast<const std::uint32_t*>(bytes + layout.ranks);
    model->vectors_ = reinterpret_cast<const std::uint16_t*>(bytes + layout.vectors);
    model->pool_ = bytes + layout.pool;

    // Every word must lie inside the pool and ranks must be positive, so that
    // no lookup can read outside the mapping or divide by zero.
    if (model->offsets_[0] != 0 || model->offsets_[header.count] != header.poolSize)
        return nullptr;
    // With offsets non-decreasing, the first 0 and the last poolSize, every span word() builds
    // stays inside the pool.
    for (std::size_t i = 0; i < header.count; ++i)
        if (model->offsets_[i] > model->offsets_[i + 1] || model->ranks_[i] == 0)
            return nullptr;
    return model;
}

std::optional<std::string> EmbeddingModel::installedPath() {
    return MappedFile::installedPath(fileName);
}

// The first successful load is kept for the rest of the process. A missing or rejected file leaves
// cached null, so a later call tries again; the mutex keeps concurrent first calls from loading
// twice.
std::shared_ptr<const EmbeddingModel> EmbeddingModel::installed() {
    static std::mutex mutex;
    static std::shared_ptr<const EmbeddingModel> cached;
    std::lock_guard lock(mutex);
    if (!cached)
        if (auto path = installedPath())
            cached = load(*path);
    return cached;
}

// Throws before any file is created when the words or constants do not fit. Otherwise writes a
// temporary file beside path and renames it over path.
void EmbeddingModel::write(const std::string& path, const std::vector<Word>& words, std::uint32_t rankCount,
                           const Constants& constants) {
    if (words.empty())
        throw std::runtime_error("an embedding model needs at least one word");
    const std::size_t dimension = words.front().vector.size();
    if (dimension == 0 || constants.mean.size() != dimension || constants.principalDirection.size() != dimension)
        throw std::runtime_error("the model's constants do not match its vectors");

    std::vector<const Word*> sorted;
    for (const Word& w : words) {
        if (w.vector.size() != dimension || w.text.empty() || w.rank == 0 || w.rank > rankCount)
            throw std::runtime_error("bad model word: " + w.text);
        sorted.push_back(&w);
    }
    // Orders by std::string's byte comparison, the same one find applies to the mapped pool, and
    // among equal texts puts the lowest rank first, which std::unique then keeps. Example: ("the",
    // 5) and ("the", 1) leave ("the", 1).
    std::sort(sorted.begin(), sorted.end(),
              [](const Word* a, const Word* b) { return a->text != b->text ? a->text < b->text : a->rank < b->rank; });
    // A word listed twice keeps its most frequent entry.
    sorted.erase(
        std::unique(sorted.begin(), sorted.end(), [](const Word* a, const Word* b) { return a->text == b->text; }),
        sorted.end());

    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.dimension = static_cast<std::uint32_t>(dimension);
    header.count = static_cast<std::uint32_t>(sorted.size());
    header.rankCount = rankCount;
    header.vectorFormat = float16Format;
    // Stored once here, so probability needs only a division at lookup time.
    header.zipfNormaliser = harmonicNumber(rankCount);
    std::vector<std::uint32_t> offsets{0};
    std::vector<std::uint32_t> ranks;
    std::vector<std::uint16_t> vectors;
    std::string pool;
    ranks.reserve(sorted.size());
    offsets.reserve(sorted.size() + 1);
    vectors.reserve(sorted.size() * dimension);
    // Word i's text lies at pool bytes offsets[i] to offsets[i + 1] and its vector at i ×
    // dimension, so all three arrays share one index.
    for (const Word* w : sorted) {
        pool += w->text;
        offsets.push_back(static_cast<std::uint32_t>(pool.size()));
        ranks.push_back(w->rank);
        for (float value : w->vector)
            vectors.push_back(Half::fromFloat(value));
    }
    header.poolSize = pool.size();

    // A build that stops half-way must not leave a file that looks finished.
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        auto put = [&out](const void* data, std::size_t size) {
            out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        };
        put(&header, sizeof header);
        put(constants.mean.data(), 8 * dimension);
        put(constants.principalDirection.data(), 8 * dimension);
        put(offsets.data(), 4 * offsets.size());
        put(ranks.data(), 4 * ranks.size());
        put(vectors.data(), 2 * vectors.size());
        put(pool.data(), pool.size());
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + temporary);
    }
    // Replaces any existing file at path only after the temporary has been completely written and
    // closed.
    std::filesystem::rename(temporary, path);
}

// No words give empty constants, which write then rejects because they do not match the vector
// length.
EmbeddingModel::Constants EmbeddingModel::computeConstants(const std::vector<Word>& words, std::uint32_t rankCount) {
    if (words.empty())
        return {};
    const std::size_t dimension = words.front().vector.size();
    const double normaliser = harmonicNumber(rankCount);

    // Each word w is drawn with probability q(w) ∝ p(w) among the words the
    // model keeps and contributes x_w = s(w) v_w, s(w) = a / (a + p(w)).
    std::vector<double> q(words.size()), s(words.size());
    double total = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Zipf probability as in probability(). With rankCount 3, H ≈ 1.833, so rank 1 gives p ≈
        // 0.545 and s ≈ 0.001 / 0.546 ≈ 0.0018, while rank 3 gives p ≈ 0.182. Frequent words thus
        // get the smallest weights.
        const double p = 1.0 / (words[i].rank * normaliser);
        q[i] = p;
        s[i] = smoothing / (smoothing + p);
        total += p;
    }
    Constants constants;
    constants.mean.assign(dimension, 0.0);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Normalised over the listed words only, so q sums to 1 even when the list covers part of
        // the ranked vocabulary.
        q[i] /= total;
        for (std::size_t d = 0; d < dimension; ++d)
            constants.mean[d] += q[i] * s[i] * words[i].vector[d];
    }

    // The q-weighted covariance of s(w) v_w about the mean, a dimension × dimension matrix stored
    // row by row.
    std::vector<double> covariance(dimension * dimension, 0.0);
    std::vector<double> centred(dimension);
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t d = 0; d < dimension; ++d)
            centred[d] = s[i] * words[i].vector[d] - constants.mean[d];
        // Only the upper triangle is summed for each word, which halves the inner work; the loop
        // below mirrors it so the power iteration can take whole rows.
        for (std::size_t r = 0; r < dimension; ++r)
            for (std::size_t c = r; c < dimension; ++c)
                covariance[r * dimension + c] += q[i] * centred[r] * centred[c];
    }
    for (std::size_t r = 0; r < dimension; ++r)
        for (std::size_t c = 0; c < r; ++c)
            covariance[r * dimension + c] = covariance[c * dimension + r];

    // Power iteration from a start that is not orthogonal to any axis.
    std::vector<double> direction(dimension, 1.0 / std::sqrt(static_cast<double>(dimension)));
    std::vector<double> next(dimension);
    // Each step multiplies by the covariance and rescales to unit length, converging towards the
    // eigenvector of the largest eigenvalue; a fixed 1000 steps are run. A zero product, as from a
    // zero covariance, stops early and keeps the last direction, the uniform start if it happens
    // at once.
    for (int iteration = 0; iteration < 1000; ++iteration) {
        for (std::size_t r = 0; r < dimension; ++r)
            next[r] = std::inner_product(direction.begin(), direction.end(),
                                         covariance.begin() + static_cast<std::ptrdiff_t>(r * dimension), 0.0);
        const double norm = std::sqrt(std::inner_product(next.begin(), next.end(), next.begin(), 0.0));
        if (!(norm > 0))
            break;
        for (double& x : next)
            x /= norm;
        direction.swap(next);
    }
    // Fix the sign so that rebuilding the file gives the same bytes.
    if (*std::max_element(direction.begin(), direction.end(),
                          [](double a, double b) { return std::fabs(a) < std::fabs(b); }) < 0)
        for (double& x : direction)
            x = -x;
    constants.principalDirection = std::move(direction);
    return constants;
}

// Example: "Don’t STOP!" gives "don't" and "stop".
std::vector<std::u32string> EmbeddingModel::tokenize(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Lower-cases before composing. If getting the normaliser or normalising fails, the
    // lower-cased text is used as it is.
    unicode.toLower(icu::Locale::getRoot());
    if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(unicode, status);
        if (U_SUCCESS(status))
            unicode = composed;
    }
    std::vector<std::u32string> words;
    std::u32string current;
    // Steps by code point over ICU's UTF-16 string, so a character outside the BMP is read once as
    // a whole.
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        UChar32 c = unicode.char32At(i);
        if (c == 0x2019)  // right single quotation mark, the typographic apostrophe
            c = U'\'';
        if (isWordCharacter(c)) {
            current.push_back(static_cast<char32_t>(c));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    // Flushes a word that runs to the end of the text.
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

bool EmbeddingModel::isVocabularyWord(std::string_view text) {
    const auto words = tokenize(text);
    // The round trip must give back the same bytes: "Cat" becomes "cat" and "ice-cream" becomes
    // two words, so neither counts, while "cat" does.
    return words.size() == 1 && toUtf8(words.front()) == text;
}

std::optional<std::size_t> EmbeddingModel::find(std::u32string_view w) const {
    return find(toUtf8(w));
}

// Binary search over the byte-sorted pool in O(log count) comparisons; an empty model returns none
// at once.
std::optional<std::size_t> EmbeddingModel::find(std::string_view w) const {
    std::size_t low = 0, high = count_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = word(middle).compare(w);
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return std::nullopt;
}

std::string_view EmbeddingModel::word(std::size_t index) const {
    // index must be below size(); there is no bounds check here, since load has checked the
    // offsets once.
    return {pool_ + offsets_[index], offsets_[index + 1] - offsets_[index]};
}

std::uint32_t EmbeddingModel::rank(std::size_t index) const {
    return ranks_[index];
}

double EmbeddingModel::probability(std::size_t index) const {
    // load guarantees a positive normaliser and non-zero ranks, so the divisor is never zero.
    return 1.0 / (ranks_[index] * zipfNormaliser_);
}

void EmbeddingModel::addVector(std::size_t index, double weight, std::span<double> sum) const {
    // Converts each half value as it is added. A sum shorter than dimension() receives only its
    // first sum.size() values, and a longer one keeps its extra values untouched.
    const std::uint16_t* vector = vectors_ + index * dimension_;
    for (std::size_t d = 0; d < dimension_ && d < sum.size(); ++d)
        sum[d] += weight * Half::toFloat(vector[d]);
}

std::span<const double> EmbeddingModel::mean() const {
    // Views straight into the mapping, valid only while this model lives.
    return {mean_, dimension_};
}

std::span<const double> EmbeddingModel::principalDirection() const {
    return {direction_, dimension_};
}

}  // namespace kaviplex
