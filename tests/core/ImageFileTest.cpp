/*
 * Checks two parts of ImageFile: the name rule that decides which files count as images, and
 * layOverWhite, which flattens an image's transparency onto white. The name cases cover case,
 * hidden names, empty names and look-alike extensions. The blend test compares layOverWhite's
 * result pixel for pixel with Leptonica's own blend over white. The last test checks that images
 * without transparency come back unchanged.
 */
#include "ImageFile.h"
#include "Leptonica.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <memory>
#include <random>

namespace kaviplex {
namespace {

using Pix = Leptonica::PixPtr;

// The one rule of the scan and the watcher, on names alone.
TEST(ImageFile, TellsImageNamesByExtensionInAnyCaseButNeverHidden) {
    // Each pair holds a name and whether it must count as an image; "a.tif" and "a.png.part" show
    // that only the last extension is checked, and only the listed ones count.
    const std::pair<const char*, bool> cases[] = {
        {"a.png", true},       {"a.jpg", true},
        {"a.jpeg", true},      {"a.tiff", true},
        {"a.bmp", true},       {"a.gif", true},
        {"a.webp", true},      {"Screen Shot.PNG", true},
        {"b.JpEg", true},      {"archive.tar.png", true},
        {"notes.txt", false},  {"a.tif", false},
        {"a.png.part", false}, {"png", false},
        {"a.", false},         {"", false},
        {".png", false},       {".hidden.png", false},
        {"..a.jpg", false},
    };
    // The name is streamed into the failure message, so a failing case shows which entry broke.
    for (auto [name, expected] : cases)
        EXPECT_EQ(ImageFile::isImageName(name), expected) << name;
}

// Every opacity from clear to opaque, under random colours, gives the pixels
// Leptonica's own blend over white gives: recognition reads what it read.
TEST(ImageFile, LaysTransparencyOverWhiteLikeLeptonica) {
    // There are 256 columns so that each alpha value from 0 to 255 gets exactly one column.
    Pix image(pixCreate(256, 64, 32));
    pixSetSpp(image.get(), 4);
    // A fixed seed keeps the random colours, and so any failure, the same on every run.
    std::mt19937 random(7);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 256; ++x) {
            l_uint32 pixel = 0;
            // Column x takes alpha x, so every opacity is tried under 64 different colours.
            composeRGBAPixel(random() & 255, random() & 255, random() & 255, x, &pixel);
            pixSetPixel(image.get(), x, y, pixel);
        }
    }
    // The reference is computed before layOverWhite changes the image in place.
    Pix expected(pixAlphaBlendUniform(image.get(), 0xffffff00));
    ASSERT_TRUE(expected);

    ImageFile::layOverWhite(image.get());
    // After flattening, the alpha channel is dropped, leaving three samples per pixel.
    EXPECT_EQ(pixGetSpp(image.get()), 3);
    l_int32 same = 0;
    ASSERT_EQ(pixEqual(image.get(), expected.get(), &same), 0);
    EXPECT_TRUE(same);
}

TEST(ImageFile, LeavesOpaqueImagesAsTheyAre) {
    // Both an 8-bit grey image and a 32-bit image with no alpha channel in use must come back
    // unchanged.
    for (int depth : {8, 32}) {
        Pix image(pixCreate(4, 4, depth));
        pixSetAllArbitrary(image.get(), depth == 8 ? 0x40 : 0x20408000);
        // A separate copy keeps the original pixels to compare with after the in-place call.
        Pix before(pixCopy(nullptr, image.get()));
        ImageFile::layOverWhite(image.get());
        l_int32 same = 0;
        pixEqual(image.get(), before.get(), &same);
        EXPECT_TRUE(same) << depth;
    }
}

}  // namespace
}  // namespace kaviplex
