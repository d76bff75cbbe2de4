/*
 * Decides which names the indexer treats as images, counts a GIF's pixels by walking its block
 * structure without decoding, and flattens RGBA images onto white in place.
 */
#include "ImageFile.h"

#include "Paths.h"
#include "Text.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

namespace kaviplex::ImageFile {

bool isImageName(const std::string& name) {
    static constexpr std::array<std::string_view, 7> extensions{"png", "jpg", "jpeg", "tiff", "bmp", "gif", "webp"};
    if (isHiddenName(name))
        return false;
    const std::string extension = Text::lowercased(Paths::pathExtension(name));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

bool isHiddenName(const std::string& name) {
    return name.starts_with('.');
}

std::int64_t gifPixelCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto byte = [&in]() { return in.get(); };
    auto word = [&]() {
        const int low = byte();
        return low | (byte() << 8);
    };
    // A colour table holds 3 × 2^(N+1) bytes, N being the low three flag bits; flags 0x87 skip 768
    // bytes.
    auto skipColourTable = [&](int flags) {
        if (flags & 0x80)
            in.ignore(3 << ((flags & 7) + 1));
    };
    auto skipSubBlocks = [&]() {
        for (int size = byte(); size > 0; size = byte())
            in.ignore(size);
    };
    in.ignore(6);  // GIF87a or GIF89a
    // Starts from the logical screen's width × height and adds each frame's own size, so the sum
    // is at least as large as any one frame.
    std::int64_t pixels = std::int64_t(word()) * word();
    skipColourTable(byte());
    in.ignore(2);  // background colour, aspect ratio
    while (in) {
        const int block = byte();
        if (block == 0x21) {  // extension
            byte();
            skipSubBlocks();
        } else if (block == 0x2C) {  // image
            // Skips the frame's left and top positions to reach its width and height.
            in.ignore(4);
            pixels += std::int64_t(word()) * word();
            skipColourTable(byte());
            byte();  // LZW code size
            skipSubBlocks();
        } else {
            break;  // trailer or damage
        }
    }
    return pixels;
}

void layOverWhite(Pix* pix) {
    if (pixGetDepth(pix) != 32 || pixGetSpp(pix) != 4)
        return;
    const int width = pixGetWidth(pix), height = pixGetHeight(pix), wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < height; ++y) {
        l_uint32* row = data + y * wpl;
        for (int x = 0; x < width; ++x) {
            l_int32 red = 0, green = 0, blue = 0, alpha = 0;
            extractRGBAValues(row[x], &red, &green, &blue, &alpha);
            // Leptonica's arithmetic to the bit: a float fraction, mixed in double and truncated.
            const float opacity = static_cast<float>(alpha / 255.);
            auto over = [opacity](l_int32 value) {
                // Alpha 0 gives 255, plain white, and alpha 255 keeps the channel's own value.
                return static_cast<l_int32>((1. - opacity) * 255 + opacity * value);
            };
            composeRGBPixel(over(red), over(green), over(blue), &row[x]);
        }
    }
    // Three samples per pixel mark the image opaque, while the 32-bit depth stays.
    pixSetSpp(pix, 3);
}

}  // namespace kaviplex::ImageFile
