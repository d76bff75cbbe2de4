#pragma once
// Image files as the indexer sees them: which file names are images to index
// (the one rule the scan and the watcher ask), and what the two readers of
// image files (text recognition and thumbnails) need beyond Leptonica's own
// reads: how many pixels a GIF decodes into, known before anything is
// decoded, and transparency laid over white without a second copy of the image.
#include <cstdint>
#include <string>

struct Pix;

namespace kaviplex::ImageFile {

// A file name (not a path) the scan and the watcher index: not hidden, and
// ending in png, jpg, jpeg, tiff, bmp, gif or webp in any case.
bool isImageName(const std::string& name);

// A name that starts with a dot: such a file is never indexed, whatever it ends in.
bool isHiddenName(const std::string& name);

// Every image larger than this is refused: decoding it would let one crafted
// file take gigabytes.
inline constexpr std::int64_t kMaxPixels = 100'000'000;

// The pixels a GIF decodes into, counted without decoding: Leptonica decodes
// every frame of a GIF, even to read its size, so a reader must know the sum
// before. Stops at the first sign of damage, which the decoder then reports.
std::int64_t gifPixelCount(const std::string& path);

// Lays a 32-bit image with transparency over white in place and marks it
// opaque; the same pixels as Leptonica's pixAlphaBlendUniform over white,
// which would hold three more copies of the image at once. Other images are
// left as they are.
void layOverWhite(Pix* pix);

}  // namespace kaviplex::ImageFile
