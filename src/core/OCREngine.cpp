#include "OCREngine.h"

#include "ImageFile.h"
#include "Leptonica.h"
#include "PixelBudget.h"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <numeric>
#include <system_error>
#include <vector>

namespace kaviplex {

namespace {

// Tesseract reads UI text best when its lines are at least this tall.
constexpr int kSmallLineHeight = 18;
// Upscaling is skipped when the scaled image would be larger than this.
constexpr std::int64_t kMaxScaledPixels = 100'000'000;
// What recognition holds at once per pixel of its image, measured on large
// screenshots (bench/decode_memory_bench): Leptonica's buffer and the decoded
// image while a PNG with transparency decodes (8 bytes), later the grey image,
// its flattened copy and Tesseract's own copies and layout.
constexpr std::int64_t kBytesPerPixel = 12;
// The same when small text may be read at twice the size: the 2x grey image,
// its flattened copy and Tesseract's for it come on top of the grey image.
constexpr std::int64_t kUpscaledBytesPerPixel = 28;
// A 1x screen shows about 96 pixels per inch.
constexpr int kScreenResolution = 96;
// The background of a pixel is the median of the 9 x 9 blocks of 4 x 4 pixels
// around it (at 1x): about 36 px, wide enough to see past the strokes of text.
constexpr int kBackgroundBlock = 4;
constexpr int kBackgroundWindow = 9;
// Lines read on the flattened image below this mean word confidence (0 to
// 100) are mostly the edges of boxes and bars taken for letters.
constexpr float kMinRecoveredConfidence = 50;
// Text drawn without anti-aliasing (bitmap fonts) leaves almost no pixel
// outside the two shades of text and background; anti-aliased text leaves
// 2% and more (bench/data/ocr).
constexpr float kMaxAliasedInBetweenShare = 0.005f;
// A badge, button or tile differs from the page around it by at least this
// much grey; the page is the median of 33 x 33 blocks (about 130 px at 1x),
// wide enough to see past a column of badges or a wide button.
constexpr float kMinRegionContrast = 40;
constexpr int kPageWindow = 33;
// Its height at 1x: from a small badge to a tall button; taller regions hold
// text large enough for the first pass.
constexpr int kMinRegionHeight = 12;
constexpr int kMaxRegionHeight = 60;
// It fills most of its bounding box (a rounded rectangle fills over 85%).
constexpr float kMinRegionFill = 0.85f;
// Faint text in a region is stretched at most this much: its darkest stroke
// becomes black when it differs from the region by at least 48 grey levels.
constexpr float kMinRegionTextContrast = 48;

using Leptonica::PixPtr;

std::string describe(const std::string& path) {
    return "\"" + path + "\"";
}

// The bytes that recognising an image of this many pixels takes from the budget.
std::int64_t recognitionCost(std::int64_t pixels, bool upscaleSmallText) {
    const bool mayUpscale = upscaleSmallText && pixels * 4 <= kMaxScaledPixels;
    return pixels * (mayUpscale ? kUpscaledBytesPerPixel : kBytesPerPixel);
}

struct DecodedImage {
    PixelBudget::Lease lease;  // declared first: given back after the image is gone
    PixPtr pix;
};

DecodedImage readImage(const std::string& path, bool upscaleSmallText) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        throw OCRError("No such file: " + describe(path));
    if (!std::filesystem::is_regular_file(status))
        throw OCRError("Not a regular file: " + describe(path));
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        throw OCRError("Cannot read " + describe(path) + ": " + ec.message());
    if (size == 0)
        throw OCRError("Empty file, not an image: " + describe(path));
    if (std::FILE* file = std::fopen(path.c_str(), "rb"))
        std::fclose(file);
    else
        throw OCRError("Cannot open " + describe(path) + ": " + std::strerror(errno));

    l_int32 format = 0;
    if (findFileFormat(path.c_str(), &format) != 0)
        throw OCRError("Not an image in a readable format: " + describe(path));
    DecodedImage image;
    if (format == IFF_GIF) {
        const std::int64_t pixels = ImageFile::gifPixelCount(path);
        if (pixels > ImageFile::kMaxPixels)
            throw OCRError("Image too large (more than 100 million pixels): " + describe(path));
        // Its header is read by decoding it, so the budget is taken before,
        // for the costlier of the sizes its first frame may have.
        image.lease = PixelBudget::shared().take(
            std::max(recognitionCost(pixels, upscaleSmallText),
                     recognitionCost(std::min(pixels, kMaxScaledPixels / 4), upscaleSmallText)));
    }

    l_int32 width = 0, height = 0, bps = 0, spp = 0, iscmap = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bps, &spp, &iscmap) != 0 || width <= 0 || height <= 0)
        throw OCRError("Not an image in a readable format: " + describe(path));
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    if (pixels > ImageFile::kMaxPixels)
        throw OCRError("Image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, more than 100 million): " + describe(path));

    if (format != IFF_GIF)
        image.lease = PixelBudget::shared().take(recognitionCost(pixels, upscaleSmallText));
    image.pix.reset(pixRead(path.c_str()));
    if (!image.pix)
        throw OCRError("Cannot decode the image, it is damaged or truncated: " + describe(path));
    return image;
}

// 8-bit grey; transparent areas count as white, the usual background of a
// window shadow or a cut-out. The decoded image is made opaque in place.
PixPtr toGrey(PIX* pix) {
    ImageFile::layOverWhite(pix);
    PixPtr grey(pixConvertTo8(pix, 0));
    if (!grey)
        throw OCRError("Cannot convert the image to grey");
    return grey;
}

float meanLuminance(PIX* grey) {
    l_float32 mean = 255;
    const int factor = std::max(1, std::min(pixGetWidth(grey), pixGetHeight(grey)) / 200);
    pixGetAverageMasked(grey, nullptr, 0, 0, factor, L_MEAN_ABSVAL, &mean);
    return mean;
}

// The values of a small image, each of whose pixels stands for a block of
// `block` x `block` pixels, read at the pixels of the full image: bilinear, so
// the edges of the blocks stay out of the text.
class BlockSampler {
public:
    BlockSampler(PIX* small, int block)
        : data_(pixGetData(small)),
          wpl_(pixGetWpl(small)),
          width_(pixGetWidth(small)),
          height_(pixGetHeight(small)),
          block_(block) {}

    float at(int x, int y) const {
        const float fy = std::clamp((y + 0.5f) / block_ - 0.5f, 0.0f, float(height_ - 1));
        const float fx = std::clamp((x + 0.5f) / block_ - 0.5f, 0.0f, float(width_ - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, height_ - 1);
        const int x0 = int(fx), x1 = std::min(x0 + 1, width_ - 1);
        const float wy = fy - y0, wx = fx - x0;
        const l_uint32* row0 = data_ + y0 * wpl_;
        const l_uint32* row1 = data_ + y1 * wpl_;
        return (1 - wy) * ((1 - wx) * GET_DATA_BYTE(row0, x0) + wx * GET_DATA_BYTE(row0, x1)) +
               wy * ((1 - wx) * GET_DATA_BYTE(row1, x0) + wx * GET_DATA_BYTE(row1, x1));
    }

private:
    const l_uint32* data_;
    int wpl_, width_, height_, block_;
};

// The median of `window` x `window` blocks around each block of the image:
// the shade of the background behind its text. Null when the image is too
// small to have a background around its text.
PixPtr blockBackground(PIX* grey, int block, int window) {
    if (pixGetWidth(grey) < block * window || pixGetHeight(grey) < block * window)
        return nullptr;
    PixPtr small(pixScaleAreaMap(grey, 1.0f / block, 1.0f / block));
    if (!small)
        return nullptr;
    return PixPtr(pixRankFilterGray(small.get(), window, window, 0.5f));
}

// Every region's background becomes white and its text dark, whatever their
// shades: light text on a dark bar or button, grey text on a dimmed page and
// dark text on a tinted panel all come out as dark text on white. Each pixel's
// distance from its local background is stretched to the full range.
PixPtr flattenBackground(PIX* grey, int scale) {
    const int block = kBackgroundBlock * scale;
    PixPtr background = blockBackground(grey, block, kBackgroundWindow);
    if (!background)
        return nullptr;
    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    PixPtr out(pixCreate(width, height, 8));
    if (!out)
        return nullptr;
    const BlockSampler bg(background.get(), block);
    const l_uint32* inData = pixGetData(grey);
    const int inWpl = pixGetWpl(grey);
    l_uint32* outData = pixGetData(out.get());
    const int outWpl = pixGetWpl(out.get());
    for (int y = 0; y < height; ++y) {
        const l_uint32* inRow = inData + y * inWpl;
        l_uint32* outRow = outData + y * outWpl;
        for (int x = 0; x < width; ++x) {
            const float b = bg.at(x, y);
            const float distance = std::abs(float(GET_DATA_BYTE(inRow, x)) - b);
            const float value = 255.0f - distance * 255.0f / std::max(b, 255.0f - b);
            SET_DATA_BYTE(outRow, x, static_cast<int>(std::clamp(value, 0.0f, 255.0f)));
        }
    }
    return out;
}

// Badges, buttons and small tiles get their own background in the flattened
// image: their light text on a coloured fill would otherwise come out as light
// text on a grey blob there, which Tesseract does not read. A region is a
// solid shape that differs from the page around it in `grey`; inside it, each
// pixel's distance from the region's own shade becomes its darkness, and its
// rim and corners become white, so its text is dark on white like the rest.
void levelRegions(PIX* flat, PIX* grey, int scale) {
    const int block = kBackgroundBlock * scale;
    PixPtr page = blockBackground(grey, block, kPageWindow);
    if (!page)
        return;
    const BlockSampler pageAt(page.get(), block);
    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    const l_uint32* greyData = pixGetData(grey);
    const int greyWpl = pixGetWpl(grey);
    PixPtr standsOut(pixCreate(width, height, 1));
    if (!standsOut)
        return;
    l_uint32* maskData = pixGetData(standsOut.get());
    const int maskWpl = pixGetWpl(standsOut.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::abs(float(GET_DATA_BYTE(greyData + y * greyWpl, x)) - pageAt.at(x, y)) > kMinRegionContrast)
                SET_DATA_BIT(maskData + y * maskWpl, x);

    PIXA* parts = nullptr;
    BOXA* boxes = pixConnComp(standsOut.get(), &parts, 8);
    const int count = boxes ? boxaGetCount(boxes) : 0;
    l_uint32* flatData = pixGetData(flat);
    const int flatWpl = pixGetWpl(flat);
    for (int i = 0; i < count; ++i) {
        l_int32 left = 0, top = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes, i, &left, &top, &w, &h);
        if (h < kMinRegionHeight * scale || h > kMaxRegionHeight * scale || w < h)
            continue;
        PixPtr part(pixaGetPix(parts, i, L_CLONE));
        // The text inside is a hole in the shape; filling the holes gives the region.
        PixPtr filled(pixFillClosedBorders(part.get(), 4));
        l_int32 partCount = 0, filledCount = 0;
        pixCountPixels(part.get(), &partCount, nullptr);
        pixCountPixels(filled.get(), &filledCount, nullptr);
        // A solid shape: not a glyph, a line of text or the outline of a box.
        if (filledCount < kMinRegionFill * w * h || partCount * 2 < filledCount)
            continue;
        l_float32 shade = 0;
        if (pixGetRankValueMasked(grey, part.get(), left, top, 1, 0.5f, &shade, nullptr) != 0)
            continue;
        // Its anti-aliased rim would stay as an outline around the text.
        const int rim = 2 * scale + 1;
        PixPtr body(pixErodeBrick(nullptr, filled.get(), rim, rim));
        if (!body)
            continue;
        const l_uint32* bodyData = pixGetData(body.get());
        const int bodyWpl = pixGetWpl(body.get());
        auto inBody = [&](int x, int y) { return GET_DATA_BIT(bodyData + y * bodyWpl, x) != 0; };
        auto distance = [&](int x, int y) {
            return std::abs(float(GET_DATA_BYTE(greyData + (top + y) * greyWpl, left + x)) - shade);
        };
        float strongest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (inBody(x, y))
                    strongest = std::max(strongest, distance(x, y));
        const float range = std::max(strongest, kMinRegionTextContrast);
        for (int y = 0; y < h; ++y) {
            l_uint32* flatRow = flatData + (top + y) * flatWpl;
            for (int x = 0; x < w; ++x) {
                const float value = inBody(x, y) ? 255.0f - distance(x, y) * 255.0f / range : 255.0f;
                SET_DATA_BYTE(flatRow, left + x, static_cast<int>(std::clamp(value, 0.0f, 255.0f)));
            }
        }
    }
    boxaDestroy(&boxes);
    pixaDestroy(&parts);
}

// True when nearly every pixel has one of the image's two most common shades:
// text drawn without anti-aliasing on a plain background, as in a terminal
// with a bitmap font.
bool drawnWithoutAntialiasing(PIX* grey) {
    NUMA* histogram = pixGetGrayHistogram(grey, 1);
    if (!histogram)
        return false;
    std::vector<l_float32> counts(256);
    for (int i = 0; i < 256; ++i)
        numaGetFValue(histogram, i, &counts[i]);
    numaDestroy(&histogram);
    std::partial_sort(counts.begin(), counts.begin() + 2, counts.end(), std::greater<>());
    const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
    return total > 0 && (total - counts[0] - counts[1]) / total < kMaxAliasedInBetweenShare;
}

// A 3 x 3 mean: the upscaled steps of a bitmap font and the ringing of JPEG
// blocks become the soft edges Tesseract's model was trained on. Written out
// rather than Leptonica's block convolution, whose 32-bit accumulator would
// take four times the image.
PixPtr smoothed(PIX* grey) {
    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    PixPtr out(pixCreate(width, height, 8));
    if (!out || width < 3 || height < 3)
        return nullptr;
    const l_uint32* inData = pixGetData(grey);
    const int inWpl = pixGetWpl(grey);
    l_uint32* outData = pixGetData(out.get());
    const int outWpl = pixGetWpl(out.get());
    std::vector<int> columnSums(width);
    for (int y = 0; y < height; ++y) {
        const l_uint32* rows[3] = {inData + std::max(y - 1, 0) * inWpl, inData + y * inWpl,
                                   inData + std::min(y + 1, height - 1) * inWpl};
        for (int x = 0; x < width; ++x)
            columnSums[x] = GET_DATA_BYTE(rows[0], x) + GET_DATA_BYTE(rows[1], x) + GET_DATA_BYTE(rows[2], x);
        l_uint32* outRow = outData + y * outWpl;
        for (int x = 0; x < width; ++x) {
            const int sum = columnSums[std::max(x - 1, 0)] + columnSums[x] + columnSums[std::min(x + 1, width - 1)];
            SET_DATA_BYTE(outRow, x, (sum + 4) / 9);
        }
    }
    return out;
}

struct Line {
    std::string text;
    int left = 0, top = 0, right = 0, bottom = 0;
};

}  // namespace

struct OCREngine::Impl {
    Preprocessing steps;
    tesseract::TessBaseAPI api;
    bool blocky = false;  // the image being read is a JPEG or drawn without anti-aliasing
    std::string imageName;  // of the image being read, for dumpImagesTo
    int passes = 0;

    void dump(PIX* image) {
        if (steps.dumpImagesTo.empty())
            return;
        std::filesystem::create_directories(steps.dumpImagesTo);
        const auto file =
            std::filesystem::path(steps.dumpImagesTo) / (imageName + "." + std::to_string(++passes) + ".png");
        pixWrite(file.c_str(), image, IFF_PNG);
    }

    // The median height of the text lines the layout analysis finds, 0 for none.
    int medianLineHeight(PIX* image) {
        api.SetImage(image);
        api.SetSourceResolution(kScreenResolution);
        std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
        if (!it)
            return 0;
        std::vector<int> heights;
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                heights.push_back(bottom - top);
        } while (it->Next(tesseract::RIL_TEXTLINE));
        if (heights.empty())
            return 0;
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        return heights[heights.size() / 2];
    }

    // Every text line in Tesseract's reading order; a line with nothing
    // recognised adds nothing. With `laidOut`, the image is the one the layout
    // analysis has just seen, and its lines are recognised without a second
    // analysis.
    std::vector<Line> recogniseLines(PIX* image, int scale, float minConfidence, bool laidOut = false) {
        dump(image);
        if (!laidOut) {
            api.SetImage(image);
            // Leptonica leaves the resolution of a screenshot unset.
            api.SetSourceResolution(kScreenResolution * scale);
        }
        if (api.Recognize(nullptr) != 0)
            throw OCRError("Tesseract could not recognise the image");
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        std::vector<Line> lines;
        if (!it)
            return lines;
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            std::string_view view(text.get());
            while (!view.empty() && (view.back() == '\n' || view.back() == ' '))
                view.remove_suffix(1);
            if (view.find_first_not_of(' ') == std::string_view::npos ||
                it->Confidence(tesseract::RIL_TEXTLINE) < minConfidence)
                continue;
            Line line{std::string(view)};
            it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
            lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
        return lines;
    }

    // Takes the image, to let go of each copy as soon as it is no longer read:
    // the 1x image once it is upscaled, and the image Tesseract has copied once
    // its flattened copy is made.
    std::string recognise(PixPtr image) {
        int scale = 1;
        if (steps.upscaleSmallText) {
            const std::int64_t pixels = static_cast<std::int64_t>(pixGetWidth(image.get())) * pixGetHeight(image.get());
            const int height = medianLineHeight(image.get());
            if (height > 0 && height < kSmallLineHeight && pixels * 4 <= kMaxScaledPixels) {
                if (PixPtr scaled{pixScale(image.get(), 2.0f, 2.0f)}) {
                    image = std::move(scaled);
                    scale = 2;
                    if (steps.smoothBlockyText && blocky) {
                        if (PixPtr soft = smoothed(image.get()))
                            image = std::move(soft);
                    }
                }
            }
        }
        std::vector<Line> lines = recogniseLines(image.get(), scale, 0, steps.upscaleSmallText && scale == 1);
        if (steps.recoverMissedText) {
            if (PixPtr flat = flattenBackground(image.get(), scale)) {
                if (steps.levelRegions)
                    levelRegions(flat.get(), image.get(), scale);
                image.reset();
                // Only what the first pass found no line in is read again.
                for (const auto& line : lines) {
                    BOX* box =
                        boxCreate(line.left - 2, line.top - 2, line.right - line.left + 4, line.bottom - line.top + 4);
                    pixSetInRect(flat.get(), box);
                    boxDestroy(&box);
                }
                // What is left is scattered: a gutter of line numbers beside
                // masked code, badges beside masked labels. Laid out as a
                // page, Tesseract takes such columns for vertical text.
                struct SegmentationFor {
                    tesseract::TessBaseAPI& tess;
                    SegmentationFor(tesseract::TessBaseAPI& api, tesseract::PageSegMode mode) : tess(api) {
                        tess.SetPageSegMode(mode);
                    }
                    ~SegmentationFor() { tess.SetPageSegMode(tesseract::PSM_AUTO); }
                } segmentation{api, steps.sparseRecovery ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO};
                auto recovered = recogniseLines(flat.get(), scale, kMinRecoveredConfidence);
                std::move(recovered.begin(), recovered.end(), std::back_inserter(lines));
            }
        }
        std::string text;
        for (const auto& line : lines) {
            if (!text.empty())
                text += '\n';
            text += line.text;
        }
        return text;
    }
};

OCREngine::OCREngine() : OCREngine(Preprocessing{}) {}

OCREngine::OCREngine(Preprocessing steps) : impl_(std::make_unique<Impl>()) {
    impl_->steps = steps;
    auto& api = impl_->api;
    Leptonica::silenceMessages();
    // Tesseract's diagnostics would otherwise go to the program's standard error.
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw OCRError("Cannot load Tesseract's English model (package tesseract-ocr-eng)");
    api.SetPageSegMode(tesseract::PSM_AUTO);
}

OCREngine::~OCREngine() = default;

std::string OCREngine::extractText(const std::string& path) {
    const auto& steps = impl_->steps;
    auto [lease, image] = readImage(path, steps.upscaleSmallText);
    impl_->blocky = pixGetInputFormat(image.get()) == IFF_JFIF_JPEG;
    impl_->imageName = std::filesystem::path(path).stem().string();
    impl_->passes = 0;
    // Tesseract keeps its last image and results until the next one; a
    // worker waiting for its next file should not hold them. They are let go
    // before the lease on the budget ends, and the allocator gives their pages
    // back to the system: the next image may be recognised on another thread,
    // whose allocator would not reuse them.
    struct ClearAfter {
        tesseract::TessBaseAPI& api;
        ~ClearAfter() {
            api.Clear();
            malloc_trim(0);
        }
    } clearAfter{impl_->api};

    try {
        if (!steps.grey)
            return impl_->recognise(std::move(image));

        PixPtr grey = toGrey(image.get());
        image.reset();
        if (steps.smoothBlockyText && !impl_->blocky)
            impl_->blocky = drawnWithoutAntialiasing(grey.get());
        if (steps.invertDark && meanLuminance(grey.get()) < 128)
            pixInvert(grey.get(), grey.get());
        return impl_->recognise(std::move(grey));
    } catch (const OCRError& e) {
        throw OCRError(std::string(e.what()) + ": " + describe(path));
    }
}

}  // namespace kaviplex
