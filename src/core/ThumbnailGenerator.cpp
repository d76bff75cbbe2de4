#include "ThumbnailGenerator.h"

#include "ImageFile.h"
#include "Leptonica.h"
#include "Paths.h"
#include "PixelBudget.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace kaviplex {
namespace {

// Image sizes count one point as one pixel.
constexpr int jpegQuality = 70;
// What a thumbnail holds at once per pixel of its source, measured on large
// screenshots (bench/decode_memory_bench): Leptonica's buffer and the decoded
// image while a PNG with transparency decodes; a grey source converted to
// colour holds less.
constexpr std::int64_t bytesPerPixel = 8;

using Pix = Leptonica::PixPtr;

struct Bytes {
    l_uint8* data = nullptr;
    std::size_t size = 0;
    ~Bytes() { lept_free(data); }
};

// The source scaled to fit a square of maxSize, never enlarged; each side
// rounded to whole pixels with halves away from zero. None when a side
// would vanish.
std::optional<std::pair<int, int>> scaledSize(double width, double height, double maxSize) {
    const double scaleX = maxSize / width;
    const double scaleY = maxSize / height;
    double scale = scaleY < scaleX ? scaleY : scaleX;
    if (scale > 1)
        scale = 1;
    const double scaledWidth = std::round(width * scale);
    const double scaledHeight = std::round(height * scale);
    if (!(scaledWidth >= 1 && scaledHeight >= 1))
        return std::nullopt;
    return std::pair{static_cast<int>(scaledWidth), static_cast<int>(scaledHeight)};
}

// Decodes the image as 32-bit RGB with any transparency laid over white.
Pix readOpaque(const std::string& path) {
    Pix pix(pixRead(path.c_str()));
    if (!pix)
        return nullptr;
    ImageFile::layOverWhite(pix.get());
    if (pixGetDepth(pix.get()) != 32) {  // a 32-bit image is used as it is, not copied
        Pix rgb(pixConvertTo32(pix.get()));
        if (!rgb)
            return nullptr;
        pix = std::move(rgb);
    }
    pixSetSpp(pix.get(), 3);
    return pix;
}

}  // namespace

ThumbnailGenerator::ThumbnailGenerator(double maxSize)
    : thumbnailDir_(Paths::kaviplexDirectory() + "/thumbnails"), maxSize_(maxSize) {
    Leptonica::silenceMessages();
    try {
        Paths::createPrivateDirectory(Paths::kaviplexDirectory());
        Paths::createPrivateDirectory(thumbnailDir_);
    } catch (const std::filesystem::filesystem_error&) {
        // A missing folder makes every later write fail instead, with its reason.
    }
}

std::optional<std::string> ThumbnailGenerator::generate(const std::string& imagePath, const std::string& id) const {
    return generate(imagePath, id, nullptr);
}

std::optional<std::string> ThumbnailGenerator::generate(const std::string& imagePath, const std::string& id,
                                                        std::string* writeError) const {
    if (writeError)
        writeError->clear();
    l_int32 format = 0;
    if (findFileFormat(imagePath.c_str(), &format) != 0)
        return std::nullopt;
    PixelBudget::Lease lease;
    if (format == IFF_GIF) {
        // Its header is read by decoding every frame: counted and taken from the budget before.
        const std::int64_t pixels = ImageFile::gifPixelCount(imagePath);
        if (pixels > ImageFile::kMaxPixels)
            return std::nullopt;
        lease = PixelBudget::shared().take(pixels * bytesPerPixel);
    }
    l_int32 width = 0, height = 0, bitsPerSample = 0, samplesPerPixel = 0, colormapped = 0;
    if (pixReadHeader(imagePath.c_str(), &format, &width, &height, &bitsPerSample, &samplesPerPixel, &colormapped) != 0)
        return std::nullopt;
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    if (width <= 0 || height <= 0 || pixels > ImageFile::kMaxPixels)
        return std::nullopt;
    const auto size = scaledSize(width, height, maxSize_);
    if (!size)
        return std::nullopt;

    if (format != IFF_GIF)
        lease = PixelBudget::shared().take(pixels * bytesPerPixel);
    Pix source = readOpaque(imagePath);
    if (!source || pixGetWidth(source.get()) != width || pixGetHeight(source.get()) != height)
        return std::nullopt;
    Pix thumbnail(pixScaleToSize(source.get(), size->first, size->second));
    source.reset();
    lease = {};  // the small thumbnail is not counted
    if (!thumbnail)
        return std::nullopt;
    Bytes jpeg;
    if (pixWriteMemJpeg(&jpeg.data, &jpeg.size, thumbnail.get(), jpegQuality, 0) != 0 || jpeg.size == 0)
        return std::nullopt;

    const std::string path = thumbnailDir_ + "/" + id + ".jpg";
    try {
        // A reader finds the previous thumbnail or the complete new one, never a part.
        Paths::writeFileAtomically(path, {reinterpret_cast<const char*>(jpeg.data), jpeg.size});
    } catch (const std::filesystem::filesystem_error& e) {
        if (writeError)
            *writeError = "cannot write " + path + ": " + e.code().message();
        return std::nullopt;  // the record is stored without a thumbnail; a backfill tries again
    }
    return path;
}

}  // namespace kaviplex
