#include "OCREngine.h"

#include "ImageFile.h"
#include "PixelBudget.h"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <iterator>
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

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

std::string describe(const std::string& path) { return "\"" + path + "\""; }

// The bytes that recognising an image of this many pixels takes from the budget.
std::int64_t recognitionCost(std::int64_t pixels, bool upscaleSmallText) {
    const bool mayUpscale = upscaleSmallText && pixels * 4 <= kMaxScaledPixels;
    return pixels * (mayUpscale ? kUpscaledBytesPerPixel : kBytesPerPixel);
}

struct DecodedImage {
    PixelBudget::Lease lease;   // declared first: given back after the image is gone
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
        image.lease = PixelBudget::shared().take(std::max(recognitionCost(pixels, upscaleSmallText),
            recognitionCost(std::min(pixels, kMaxScaledPixels / 4), upscaleSmallText)));
    }

    l_int32 width = 0, height = 0, bps = 0, spp = 0, iscmap = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bps, &spp, &iscmap) != 0 ||
        width <= 0 || height <= 0)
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

// Every region's background becomes white and its text dark, whatever their
// shades: light text on a dark bar or button, grey text on a dimmed page and
// dark text on a tinted panel all come out as dark text on white. Each pixel's
// distance from its local background is stretched to the full range.
PixPtr flattenBackground(PIX* grey, int scale) {
    const int block = kBackgroundBlock * scale;
    // Too small to have a background around its text: left as it is.
    if (pixGetWidth(grey) < block * kBackgroundWindow || pixGetHeight(grey) < block * kBackgroundWindow)
        return nullptr;
    PixPtr small(pixScaleAreaMap(grey, 1.0f / block, 1.0f / block));
    if (!small)
        return nullptr;
    PixPtr background(pixRankFilterGray(small.get(), kBackgroundWindow, kBackgroundWindow, 0.5f));
    if (!background)
        return nullptr;
    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    PixPtr out(pixCreate(width, height, 8));
    if (!out)
        return nullptr;

    const int bgWidth = pixGetWidth(background.get()), bgHeight = pixGetHeight(background.get());
    const l_uint32* bgData = pixGetData(background.get());
    const int bgWpl = pixGetWpl(background.get());
    const l_uint32* inData = pixGetData(grey);
    const int inWpl = pixGetWpl(grey);
    l_uint32* outData = pixGetData(out.get());
    const int outWpl = pixGetWpl(out.get());
    for (int y = 0; y < height; ++y) {
        // Bilinear sampling keeps the edges of the blocks out of the text.
        const float fy = std::clamp((y + 0.5f) / block - 0.5f, 0.0f, float(bgHeight - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, bgHeight - 1);
        const float wy = fy - y0;
        const l_uint32* bgRow0 = bgData + y0 * bgWpl;
        const l_uint32* bgRow1 = bgData + y1 * bgWpl;
        const l_uint32* inRow = inData + y * inWpl;
        l_uint32* outRow = outData + y * outWpl;
        for (int x = 0; x < width; ++x) {
            const float fx = std::clamp((x + 0.5f) / block - 0.5f, 0.0f, float(bgWidth - 1));
            const int x0 = int(fx), x1 = std::min(x0 + 1, bgWidth - 1);
            const float wx = fx - x0;
            const float bg = (1 - wy) * ((1 - wx) * GET_DATA_BYTE(bgRow0, x0) + wx * GET_DATA_BYTE(bgRow0, x1)) +
                             wy * ((1 - wx) * GET_DATA_BYTE(bgRow1, x0) + wx * GET_DATA_BYTE(bgRow1, x1));
            const float distance = std::abs(float(GET_DATA_BYTE(inRow, x)) - bg);
            const float value = 255.0f - distance * 255.0f / std::max(bg, 255.0f - bg);
            SET_DATA_BYTE(outRow, x, static_cast<int>(std::clamp(value, 0.0f, 255.0f)));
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
    std::string imageName;   // of the image being read, for dumpImagesTo
    int passes = 0;

    void dump(PIX* image) {
        if (steps.dumpImagesTo.empty())
            return;
        std::filesystem::create_directories(steps.dumpImagesTo);
        const auto file = std::filesystem::path(steps.dumpImagesTo) / (imageName + "." + std::to_string(++passes) + ".png");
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
                }
            }
        }
        std::vector<Line> lines = recogniseLines(image.get(), scale, 0, steps.upscaleSmallText && scale == 1);
        if (steps.recoverMissedText) {
            if (PixPtr flat = flattenBackground(image.get(), scale)) {
                image.reset();
                // Only what the first pass found no line in is read again.
                for (const auto& line : lines) {
                    BOX* box = boxCreate(line.left - 2, line.top - 2, line.right - line.left + 4,
                                         line.bottom - line.top + 4);
                    pixSetInRect(flat.get(), box);
                    boxDestroy(&box);
                }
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
    // Every failure of Leptonica's reads is reported to the caller; its own
    // messages about them would only clutter the program's standard error.
    setMsgSeverity(L_SEVERITY_NONE);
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
        if (steps.invertDark && meanLuminance(grey.get()) < 128)
            pixInvert(grey.get(), grey.get());
        return impl_->recognise(std::move(grey));
    } catch (const OCRError& e) {
        throw OCRError(std::string(e.what()) + ": " + describe(path));
    }
}

}  // namespace kaviplex
