/*
 * Checks ThumbnailGenerator, which turns an image file into a JPEG named after an id in a
 * thumbnails folder under the data folder, scaled so its longest side fits the maximum and never
 * enlarged. Source images are drawn with Leptonica into a separate temporary folder, and jpegSize
 * reads back only the header of the result. The tests cover size rounding, formats and depths,
 * transparency, replacement, failures that leave no file, the 100-million-pixel limit, and write
 * errors reported through the optional string. They also cover the shared PixelBudget, which
 * generate waits on and must leave with nothing held.
 */
#include "Leptonica.h"
#include "PixelBudget.h"
#include "TestSupport.h"
#include "ThumbnailGenerator.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kaviplex {
namespace {

namespace fs = std::filesystem;

using Pix = Leptonica::PixPtr;

// Writes a width × height image of the given depth in the given format.
void writeImage(const std::string& path, int width, int height, int depth = 32, int format = IFF_PNG,
                int resolution = 72) {
    // An ASSERT in a void helper returns only from writeImage; the calling test goes on and fails
    // later at its own checks.
    Pix pix(pixCreate(width, height, depth));
    ASSERT_TRUE(pix);
    // Only 32-bit images get a colour; other depths keep the zeroed pixels pixCreate gives.
    if (depth == 32)
        pixSetAllArbitrary(pix.get(), 0x2080C000);  // opaque blue-green
    // The resolution is written into the file so that a test can show the thumbnail size ignores
    // it.
    pixSetResolution(pix.get(), resolution, resolution);
    ASSERT_EQ(pixWrite(path.c_str(), pix.get(), format), 0) << path;
}

struct Size {
    int width, height;
    bool operator==(const Size&) const = default;
};

// Gives nothing when the header cannot be read or the file is not a JPEG, so a wrong format fails
// the size comparison.
std::optional<Size> jpegSize(const std::string& path) {
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bps, &spp, &cmap) != 0 || format != IFF_JFIF_JPEG)
        return std::nullopt;
    return Size{width, height};
}

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// The source images live in a folder of their own, apart from the data folder whose thumbnails
// folder the tests list.
class ThumbnailGeneratorTest : public test::HomeTest {
protected:
    test::TempDir images_;
};

TEST_F(ThumbnailGeneratorTest, CreatesTheThumbnailsFolderInTheDataFolder) {
    const ThumbnailGenerator generator(300);
    EXPECT_EQ(generator.thumbnailDir(), dataDir() + "/thumbnails");
    EXPECT_EQ(generator.maxSize(), 300);
    EXPECT_TRUE(fs::is_directory(generator.thumbnailDir()));
}

// The scale is maxSize over the longer side, rounded half away from zero: 1001×500 gives
// 500·300/1001 = 149.85, so 150, and 600×301 gives 150.5, so 151.
TEST_F(ThumbnailGeneratorTest, ScalesToFitTheLongestSideNeverUp) {
    const ThumbnailGenerator generator(300);
    const struct {
        Size source;
        Size thumbnail;
    } cases[] = {
        {{3000, 2000}, {300, 200}}, {{2000, 3000}, {200, 300}},
        {{3000, 3000}, {300, 300}}, {{200, 100}, {200, 100}},  // not enlarged
        {{1001, 500}, {300, 150}},  // 149.85 rounds up
        {{600, 301}, {300, 151}},  // 150.5: halves away from zero
        {{301, 301}, {300, 300}},   {{1, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.source.width) + "x" + std::to_string(c.source.height);
        writeImage(images_ / (name + ".png"), c.source.width, c.source.height);
        const auto path = generator.generate(images_ / (name + ".png"), name);
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(*path, generator.thumbnailDir() + "/" + name + ".jpg");
        EXPECT_EQ(jpegSize(*path), c.thumbnail) << name;
    }
}

// 600×400 at 144 dpi still gives 300×200: the scale comes from the pixel counts alone.
TEST_F(ThumbnailGeneratorTest, CountsPixelsNotTheDeclaredResolution) {
    const ThumbnailGenerator generator(300);
    writeImage(images_ / "retina.png", 600, 400, 32, IFF_PNG, 144);
    const auto path = generator.generate(images_ / "retina.png", "AB");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, generator.thumbnailDir() + "/AB.jpg");
    EXPECT_EQ(jpegSize(*path), (Size{300, 200}));
}

// 640×480 scales by 300/640 to 300×225 at every depth, one bit per pixel included.
TEST_F(ThumbnailGeneratorTest, ReadsEveryImageFormatAndDepth) {
    const ThumbnailGenerator generator(300);
    const struct {
        const char* name;
        int depth;
        int format;
    } cases[] = {
        {"rgb.png", 32, IFF_PNG},         {"grey.png", 8, IFF_PNG},    {"mono.png", 1, IFF_PNG},
        {"photo.jpg", 32, IFF_JFIF_JPEG}, {"scan.tiff", 32, IFF_TIFF}, {"paint.bmp", 32, IFF_BMP},
        {"anim.gif", 8, IFF_GIF},         {"web.webp", 32, IFF_WEBP},
    };
    for (const auto& c : cases) {
        writeImage(images_ / c.name, 640, 480, c.depth, c.format);
        const auto path = generator.generate(images_ / c.name, c.name);
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(jpegSize(*path), (Size{300, 225})) << c.name;
    }
}

TEST_F(ThumbnailGeneratorTest, LaysTransparencyOverWhite) {
    const ThumbnailGenerator generator(300);
    // pixSetSpp(4) makes the PNG keep its alpha channel, so the file holds zero alpha rather than
    // plain black.
    Pix clear(pixCreate(40, 30, 32));  // every pixel black and fully transparent
    pixSetSpp(clear.get(), 4);
    ASSERT_EQ(pixWrite((images_ / "clear.png").c_str(), clear.get(), IFF_PNG), 0);

    const auto path = generator.generate(images_ / "clear.png", "clear");
    ASSERT_TRUE(path);
    Pix thumbnail(pixRead(path->c_str()));
    ASSERT_TRUE(thumbnail);
    l_int32 r = 0, g = 0, b = 0;
    // The middle pixel must come out near white; the margin of 250 allows for JPEG's loss.
    pixGetRGBPixel(thumbnail.get(), 20, 15, &r, &g, &b);
    EXPECT_GE(r, 250);
    EXPECT_GE(g, 250);
    EXPECT_GE(b, 250);
}

TEST_F(ThumbnailGeneratorTest, ReplacesTheThumbnailOfTheSameIdentifier) {
    const ThumbnailGenerator generator(300);
    writeImage(images_ / "first.png", 900, 600);
    writeImage(images_ / "second.png", 120, 80);
    ASSERT_TRUE(generator.generate(images_ / "first.png", "same"));
    const auto path = generator.generate(images_ / "second.png", "same");
    ASSERT_TRUE(path);
    EXPECT_EQ(jpegSize(*path), (Size{120, 80}));
    // The second image replaces the first at its own smaller size, and no other file is left
    // beside it.
    EXPECT_EQ(filesIn(generator.thumbnailDir()), std::set<std::string>{"same.jpg"});
    // A picture of the screenshot: private to its owner whatever the umask.
    EXPECT_EQ(std::filesystem::status(*path).permissions(), std::filesystem::perms(0600));
}

TEST_F(ThumbnailGeneratorTest, FailuresGiveNoneAndLeaveNoFile) {
    const ThumbnailGenerator generator(300);
    writeImage(images_ / "good.png", 400, 300);
    const std::string png = test::readFile(images_ / "good.png");
    test::writeFile(images_ / "notes.txt", "not an image at all");
    test::writeFile(images_ / "empty.png", "");
    test::writeFile(images_ / "truncated.png", png.substr(0, png.size() / 2));
    // The scale 300/1000 turns the height of 1 into 0.3, which rounds to 0, so no thumbnail can be
    // made.
    writeImage(images_ / "thin.png", 1000, 1);  // 0.3 pixels high at scale
    fs::create_directory(images_ / "folder.png");

    for (const char* name : {"missing.png", "notes.txt", "empty.png", "truncated.png", "thin.png", "folder.png"}) {
        // The string starts non-empty to show that a failed image clears it.
        std::string writeError = "from before";
        EXPECT_FALSE(generator.generate(images_ / name, "id", &writeError)) << name;
        EXPECT_EQ(writeError, "") << name;  // the image, not the file, failed
    }
    EXPECT_TRUE(filesIn(generator.thumbnailDir()).empty());
    // Every failure gives back its share of the budget.
    EXPECT_EQ(PixelBudget::shared().held(), 0);
}

TEST_F(ThumbnailGeneratorTest, RefusesImagesOfMoreThan100MillionPixels) {
    const ThumbnailGenerator generator(300);
    // One bit per pixel keeps the file small; decoding it would take 400 MB.
    writeImage(images_ / "bomb.png", 10001, 10000, 1);
    // 10001 × 10000 is 100,010,000 pixels, just over the limit; 400 MB is four bytes for each of
    // them.
    EXPECT_FALSE(generator.generate(images_ / "bomb.png", "bomb"));
    EXPECT_TRUE(filesIn(generator.thumbnailDir()).empty());
}

TEST_F(ThumbnailGeneratorTest, SaysWhyTheFileCannotBeWrittenWhenTheFolderIsGone) {
    const ThumbnailGenerator generator(300);
    writeImage(images_ / "good.png", 400, 300);
    fs::remove_all(generator.thumbnailDir());
    // Without the error string the call still fails, only silently.
    EXPECT_FALSE(generator.generate(images_ / "good.png", "id"));
    std::string writeError;
    EXPECT_FALSE(generator.generate(images_ / "good.png", "AB", &writeError));
    EXPECT_EQ(writeError, "cannot write " + generator.thumbnailDir() + "/AB.jpg: No such file or directory");
    EXPECT_FALSE(fs::exists(generator.thumbnailDir()));  // made only by the constructor

    // Once the folder is back, the same call succeeds and clears the earlier message.
    fs::create_directories(generator.thumbnailDir());
    EXPECT_TRUE(generator.generate(images_ / "good.png", "AB", &writeError));
    EXPECT_EQ(writeError, "");
}

TEST_F(ThumbnailGeneratorTest, SaysWhyTheFileCannotBeWrittenInAReadOnlyFolder) {
    const ThumbnailGenerator generator(300);
    writeImage(images_ / "good.png", 400, 300);
    // Nobody else may pass through the temporary folders until they are opened.
    for (const fs::path& folder : {home_.path(), images_.path()})
        fs::permissions(folder, fs::perms(0755));
    fs::permissions(generator.thumbnailDir(), fs::perms(0555));

    // Root would ignore the 0555 mode, so the write is tried as a user the mode binds.
    EXPECT_TRUE(test::runAsNobody([&] {
        std::string writeError;
        EXPECT_FALSE(generator.generate(images_ / "good.png", "AB", &writeError));
        EXPECT_EQ(writeError, "cannot write " + generator.thumbnailDir() + "/AB.jpg: Permission denied");
    }));
    EXPECT_TRUE(filesIn(generator.thumbnailDir()).empty());
}

TEST_F(ThumbnailGeneratorTest, WaitsForItsShareOfThePixelBudget) {
    const ThumbnailGenerator generator(300);
    writeImage(images_ / "good.png", 400, 300);
    // A total of one pixel is smaller than the 120,000-pixel image, which then waits until nothing
    // else is held and runs alone.
    test::ScopedBudget tiny(1);
    auto& budget = PixelBudget::shared();
    std::future<std::optional<std::string>> path;  // before the lease it waits for, which a failure then gives back
    auto other = budget.take(1);  // another reader holds the whole budget

    path = std::async(std::launch::async, [&] { return generator.generate(images_ / "good.png", "AB"); });
    // Waits until generate is queued on the budget, then checks it has not finished without its
    // share.
    ASSERT_TRUE(test::eventually([&] { return budget.waiting() == 1; }));
    EXPECT_EQ(path.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Assigning an empty lease gives back the pixel the other reader held, which lets generate go
    // on.
    other = {};
    EXPECT_EQ(path.get(), generator.thumbnailDir() + "/AB.jpg");
    EXPECT_EQ(budget.held(), 0);
}

// Every image is larger than the whole budget, so each one is decoded alone.
TEST_F(ThumbnailGeneratorTest, RendersEveryFormatOnManyThreadsWithATinyBudget) {
    const ThumbnailGenerator generator(300);
    const std::pair<const char*, int> formats[] = {
        {"a.png", IFF_PNG}, {"b.jpg", IFF_JFIF_JPEG}, {"c.gif", IFF_GIF}, {"d.webp", IFF_WEBP}, {"e.tiff", IFF_TIFF},
    };
    for (const auto& [name, format] : formats)
        writeImage(images_ / name, 640, 480, format == IFF_GIF ? 8 : 32, format);
    test::ScopedBudget tiny(1);
    std::vector<std::future<std::optional<std::string>>> paths;
    for (const auto& [name, format] : formats)
        paths.push_back(std::async(std::launch::async,
                                   [&, name = std::string(name)] { return generator.generate(images_ / name, name); }));
    // Futures are read in the order they were started, so paths[i] belongs to formats[i].
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto path = paths[i].get();
        ASSERT_TRUE(path) << formats[i].first;
        EXPECT_EQ(jpegSize(*path), (Size{300, 225})) << formats[i].first;
    }
    EXPECT_EQ(PixelBudget::shared().held(), 0);
}

}  // namespace
}  // namespace kaviplex
