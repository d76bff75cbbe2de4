#include "OCREngine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kaviplex {

namespace {

// Decoding more than this would let one crafted file take gigabytes.
constexpr std::int64_t kMaxPixels = 100'000'000;
// Tesseract reads UI text best when its lines are at least this tall.
constexpr int kSmallLineHeight = 18;
// Upscaling is skipped when the scaled image would be larger than this.
constexpr std::int64_t kMaxScaledPixels = 100'000'000;

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct IteratorDeleter {
    void operator()(tesseract::PageIterator* it) const { delete it; }
};

std::string describe(const std::string& path) { return "\"" + path + "\""; }

PixPtr readImage(const std::string& path) {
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

    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, iscmap = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bps, &spp, &iscmap) != 0 ||
        width <= 0 || height <= 0)
        throw OCRError("Not an image in a readable format: " + describe(path));
    if (static_cast<std::int64_t>(width) * height > kMaxPixels)
        throw OCRError("Image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, more than 100 million): " + describe(path));

    PixPtr pix(pixRead(path.c_str()));
    if (!pix)
        throw OCRError("Cannot decode the image, it is damaged or truncated: " + describe(path));
    return pix;
}

// 8-bit grey; transparent areas count as white, the usual background of a
// window shadow or a cut-out.
PixPtr toGrey(PIX* pix) {
    PixPtr flat;
    if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) {
        flat.reset(pixAlphaBlendUniform(pix, 0xffffff00));
        if (flat)
            pix = flat.get();
    }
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

}  // namespace

struct OCREngine::Impl {
    Preprocessing steps;
    tesseract::TessBaseAPI api;

    // The median height of the text lines the layout analysis finds, 0 for none.
    int medianLineHeight() {
        std::unique_ptr<tesseract::PageIterator, IteratorDeleter> it(api.AnalyseLayout());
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

    std::string recognise(PIX* image) {
        api.SetImage(image);
        // Leptonica leaves the resolution of a screenshot unset; this is the
        // resolution of a 1x screen.
        api.SetSourceResolution(96);

        if (steps.upscaleSmallText) {
            const std::int64_t pixels = static_cast<std::int64_t>(pixGetWidth(image)) * pixGetHeight(image);
            const int height = medianLineHeight();
            if (height > 0 && height < kSmallLineHeight && pixels * 4 <= kMaxScaledPixels) {
                PixPtr scaled(pixScale(image, 2.0f, 2.0f));
                if (scaled) {
                    api.SetImage(scaled.get());
                    api.SetSourceResolution(192);
                    return recogniseLines();
                }
            }
        }
        return recogniseLines();
    }

    // The text of every text line in Tesseract's reading order, joined by
    // line feeds; a line with nothing recognised adds nothing.
    std::string recogniseLines() {
        if (api.Recognize(nullptr) != 0)
            throw OCRError("Text recognition failed");
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        std::string text;
        if (!it)
            return text;
        do {
            std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!line)
                continue;
            std::string_view view(line.get());
            while (!view.empty() && (view.back() == '\n' || view.back() == ' '))
                view.remove_suffix(1);
            if (view.find_first_not_of(' ') == std::string_view::npos)
                continue;
            if (!text.empty())
                text += '\n';
            text += view;
        } while (it->Next(tesseract::RIL_TEXTLINE));
        return text;
    }
};

OCREngine::OCREngine() : OCREngine(Preprocessing{}) {}

OCREngine::OCREngine(Preprocessing steps) : impl_(std::make_unique<Impl>()) {
    impl_->steps = steps;
    auto& api = impl_->api;
    // Tesseract's diagnostics would otherwise go to the program's standard error.
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw OCRError("Cannot load Tesseract's English model (package tesseract-ocr-eng)");
    api.SetPageSegMode(tesseract::PSM_AUTO);
}

OCREngine::~OCREngine() = default;

std::string OCREngine::extractText(const std::string& path) {
    PixPtr image = readImage(path);
    const auto& steps = impl_->steps;
    if (!steps.grey)
        return impl_->recognise(image.get());

    PixPtr grey = toGrey(image.get());
    image.reset();
    if (steps.invertDark && meanLuminance(grey.get()) < 128)
        pixInvert(grey.get(), grey.get());
    return impl_->recognise(grey.get());
}

}  // namespace kaviplex
