/*
 * Runs OCREngine::extractText on images drawn with ImageMagick's convert in a temporary directory.
 * It compares the recognised text, one line per '\n', with what was drawn. The images cover light,
 * dark and coloured pages, several file formats and transparency, dimmed and button text, bitmap
 * fonts, code gutters, badges, blank pages, and broken or oversized files. Byte helpers patch real
 * headers so small files claim huge sizes. The last tests shrink the shared PixelBudget to 1 so
 * recognitions queue for it, then check that every share is returned.
 */
#include "OCREngine.h"
#include "PixelBudget.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kaviplex {
namespace {

using test::convert;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Says how drawText paints a page: background and ink are convert colour names or #rrggbb values,
// and pointSize is the font size.
struct Drawing {
    const char* background;
    const char* ink;
    int pointSize;
};

// Draws lines of text in DejaVu Sans, one under the other, like a dialog.
std::string drawText(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines, Drawing look) {
    // At 22 points a line is 52 pixels, so three lines make a 640x208 image with baselines at 52,
    // 104 and 156. The extra line of height leaves room below the last baseline.
    const int lineHeight = look.pointSize * 2 + 8;
    const std::string path = dir / name;
    // clang-format off
    std::vector<std::string> args = {
        "-size", "640x" + std::to_string(lineHeight * static_cast<int>(lines.size() + 1)),
        std::string("xc:") + look.background, "-font", "DejaVu-Sans",
        "-pointsize", std::to_string(look.pointSize), "-fill", look.ink};
    for (size_t i = 0; i < lines.size(); ++i) {
        // -annotate +20+y puts a line's baseline at y, 20 pixels from the left edge.
        args.insert(args.end(), {"-annotate", "+20+" + std::to_string(lineHeight * static_cast<int>(i + 1)),
                                 lines[i]});
    }
    args.push_back(path);
    // clang-format on
    if (!convert(args))
        throw std::runtime_error("convert could not draw " + path);
    return path;
}

// Three lines of ordinary words, used as the expected text by several tests.
const std::vector<std::string> kLines = {
    "Quarterly invoice summary",
    "Payment received on Monday",
    "Search every screenshot quickly",
};

// Joins lines with '\n' and no trailing newline, the form extractText returns. An empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Each case draws kLines in its own colours. The 8-point case has 24-pixel lines in a 640x96
// image.
TEST(OCREngine, ReadsEveryLineInOrderOnLightAndDarkImages) {
    TempDir dir;
    OCREngine engine;  // one engine for all images: nothing carries over between them
    const std::pair<const char*, Drawing> cases[] = {
        {"light.png", {"white", "black", 22}},
        {"dark.png", {"#1e1e1e", "#d4d4d4", 22}},
        {"coloured.png", {"#3b6fd4", "white", 22}},
        {"small-ui.png", {"#f6f6f6", "#222222", 8}},
    };
    for (const auto& [name, look] : cases)
        EXPECT_EQ(engine.extractText(drawText(dir, name, kLines, look)), joined(kLines)) << name;
}

// The transparent copy uses the negated page's brightness as alpha, so ink is opaque and paper
// transparent, and then every colour is set to zero. The text survives only in the alpha channel.
TEST(OCREngine, ReadsEveryImageFormatAndTransparentCopies) {
    TempDir dir;
    OCREngine engine;
    // Every copy comes from this one PNG, so any difference in the text comes from the format
    // alone.
    const std::string png = drawText(dir, "dialog.png", kLines, {"white", "black", 22});
    // clang-format off
    const std::pair<const char*, std::vector<std::string>> copies[] = {
        {"dialog.jpg", {png, "-quality", "80"}},
        {"dialog.webp", {png}},
        {"dialog.gif", {png}},
        {"dialog.bmp", {png}},
        {"dialog.tiff", {png, "-compress", "lzw"}},
        // Text on a transparent background whose hidden colour is black.
        {"transparent.png", {png, "-negate", "-alpha", "copy", "-channel", "RGB", "-evaluate", "set", "0",
                             "+channel", "-fill", "black"}},
    };
    // clang-format on
    for (const auto& [name, args] : copies) {
        // The arguments are copied because the table is const. The output path goes last, and its
        // extension picks the format convert writes.
        auto convertArgs = args;
        convertArgs.push_back(dir / name);
        ASSERT_TRUE(convert(convertArgs)) << name;
        EXPECT_EQ(engine.extractText(dir / name), joined(kLines)) << name;
    }
}

// What a first look at the page misses: grey text on the dimmed page behind a
// dialog, and white text on a coloured button.
TEST(OCREngine, ReadsDimmedTextAndTextOnAColouredButton) {
    // In dimmed.png a #8c8c8c rectangle covers everything below y=60, and the two lower lines are
    // #6a6a6a on top of it. In button.png, white "Sign up" sits on a blue rounded rectangle.
    TempDir dir;
    OCREngine engine;
    // clang-format off
    const std::pair<const char*, std::vector<std::string>> images[] = {
        {"dimmed.png",
         {"-size", "640x220", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "16", "-fill", "black",
          "-annotate", "+20+30", "Quarterly invoice summary", "-fill", "#8c8c8c", "-draw", "rectangle 0,60 640,220",
          "-fill", "#6a6a6a", "-annotate", "+20+100", "Budget overview spreadsheet", "-annotate", "+20+140",
          "Meeting agenda draft"}},
        {"button.png",
         {"-size", "640x160", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "14", "-fill", "black",
          "-annotate", "+20+30", "Quarterly invoice summary", "-fill", "#1877f2", "-draw",
          "roundrectangle 20,60 300,100 8,8", "-fill", "white", "-annotate", "+120+86", "Sign up", "-fill",
          "#444444", "-annotate", "+20+140", "Payment received on Monday"}},
    };
    // clang-format on
    const std::vector<std::vector<std::string>> expected = {
        {"Quarterly invoice summary", "Budget overview spreadsheet", "Meeting agenda draft"},
        {"Quarterly invoice summary", "Payment received on Monday", "Sign up"},
    };
    // For button.png the expected text puts "Sign up" after the line drawn below it, so the order
    // the engine reports is part of what is checked.
    for (size_t i = 0; i < std::size(images); ++i) {
        auto args = images[i].second;
        args.push_back(dir / images[i].first);
        ASSERT_TRUE(convert(args)) << images[i].first;
        EXPECT_EQ(engine.extractText(dir / images[i].first), joined(expected[i])) << images[i].first;
    }
}

// A terminal in the bitmap font 6x13 of xfonts-base: two shades, no anti-aliasing.
std::vector<std::string> bitmapTerminal() {
    // clang-format off
    std::vector<std::string> args = {"-size", "480x80", "xc:black", "-font",
                                     "/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz", "-pointsize", "13",
                                     "-fill", "#c0c0c0"};
    // Paths, brackets, colons and long digit runs, with baselines at 16, 32 and 48.
    const char* lines[] = {"/dev/nvme0n1p3  468G  301G  144G  /home",
                           "Dec 14 02:07:45 atlas backup[8812]: copied 14382 files",
                           "drwxr-xr-x 5 anna staff 4096 Mar 12 09:14 compiler"};
    for (int i = 0; i < 3; ++i)
        args.insert(args.end(), {"-annotate", "+6+" + std::to_string(16 + 16 * i), lines[i]});
    return args;
    // clang-format on
}

// Code on a dark editor with a gutter of line numbers 1 to 16 in dim grey.
std::vector<std::string> editorWithLineNumbers() {
    // clang-format off
    std::vector<std::string> args = {"-size", "560x340", "xc:#282a36", "-font", "DejaVu-Sans-Mono",
                                     "-pointsize", "10"};
    // Sixteen code lines, two of them empty, one per gutter number.
    const char* code[] = {"use std::collections::HashMap;", "", "pub fn parse(text: &str) -> Settings {",
                          "    let mut settings = HashMap::new();", "    for line in text.lines() {",
                          "        let line = line.trim();", "        if line.is_empty() {",
                          "            continue;", "        }", "        settings.insert(key, value);", "    }",
                          "    settings", "}", "", "fn main() {", "    println!(\"{}\", text);"};
    for (int i = 0; i < 16; ++i) {
        const std::string y = std::to_string(20 + 20 * i);
        // Numbers 1 to 9 get a leading space so they line up on the right with 10 to 16. Rows are
        // 20 pixels apart, the last at y=320 of 340.
        const std::string number = (i < 9 ? " " : "") + std::to_string(i + 1);
        args.insert(args.end(), {"-fill", "#6b6b6b", "-annotate", "+8+" + y, number, "-fill", "#f8f8f2",
                                 "-annotate", "+40+" + y, code[i]});
    }
    return args;
    // clang-format on
}

// A dashboard: white numbers on coloured tiles, and a card of services whose
// states are small white words on coloured badges.
std::vector<std::string> dashboardWithBadges() {
    std::vector<std::string> args = {"-size", "560x260", "xc:#f3f4f6"};
    // Three tiles, each with a small label and a bold number.
    const char* tileColours[] = {"#2e7d32", "#1565c0", "#c62828"};
    const char* tileLabels[] = {"Revenue", "Orders", "Refunds"};
    for (int i = 0; i < 3; ++i) {
        // Tiles start at 16, 196 and 376 and are 165 pixels wide, so the last ends at 541 of 560.
        // Their numbers are 1200, 1517 and 1834.
        const int x = 16 + 180 * i;
        args.insert(args.end(), {"-fill",
                                 tileColours[i],
                                 "-draw",
                                 "roundrectangle " + std::to_string(x) + ",12 " + std::to_string(x + 165) + ",82 8,8",
                                 "-fill",
                                 "white",
                                 "-font",
                                 "DejaVu-Sans",
                                 "-pointsize",
                                 "9",
                                 "-annotate",
                                 "+" + std::to_string(x + 12) + "+32",
                                 tileLabels[i],
                                 "-font",
                                 "DejaVu-Sans-Bold",
                                 "-pointsize",
                                 "17",
                                 "-annotate",
                                 "+" + std::to_string(x + 12) + "+62",
                                 std::to_string(1200 + 317 * i)});
    }
    // A white card from y=96 to 250 holds the four service rows.
    args.insert(args.end(), {"-fill", "white", "-draw", "roundrectangle 16,96 330,250 8,8"});
    const char* services[] = {"Payment gateway", "Search index", "Email delivery", "Image storage"};
    const char* states[] = {"Healthy", "Degraded", "Outage", "Healthy"};
    const char* badgeColours[] = {"#43a047", "#fb8c00", "#e53935", "#43a047"};
    for (int i = 0; i < 4; ++i) {
        // Rows are 33 pixels apart from y=122. Each badge runs from y-10 to y+9 between x=240 and
        // 316, so the last badge, 211 to 230, stays inside the card.
        const int y = 122 + 33 * i;
        args.insert(args.end(),
                    {"-fill",
                     "#1f2328",
                     "-font",
                     "DejaVu-Sans",
                     "-pointsize",
                     "10",
                     "-annotate",
                     "+28+" + std::to_string(y + 4),
                     services[i],
                     "-fill",
                     badgeColours[i],
                     "-draw",
                     "roundrectangle 240," + std::to_string(y - 10) + " 316," + std::to_string(y + 9) + " 10,10",
                     "-fill",
                     "white",
                     "-font",
                     "DejaVu-Sans-Bold",
                     "-pointsize",
                     "8",
                     "-annotate",
                     "+250+" + std::to_string(y + 3),
                     states[i]});
    }
    return args;
}

// The pieces of `expected` that `text` lacks: a piece ending in '\n' must be a
// whole line of it.
std::vector<std::string> missing(const std::string& text, const std::vector<std::string>& expected) {
    std::vector<std::string> absent;
    for (const auto& piece : expected) {
        // Wrapping the text in newlines lets a whole-line piece also match the first and last
        // lines. For "13\n" the search is for "\n13\n", which a line reading 113 or "13 x" does
        // not contain. Each piece must be non-empty, since its last character is read.
        const bool found = piece.back() == '\n' ? ("\n" + text + "\n").find("\n" + piece) != std::string::npos
                                                : text.find(piece) != std::string::npos;
        if (!found)
            absent.push_back(piece);
    }
    return absent;
}

// Each preparation step for a hard kind of screen, on an image of that kind:
// with every step the words are read; without the step some are not.
TEST(OCREngine, ReadsBitmapFontsLineNumbersAndBadgesWithTheirSteps) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> drawing;
        std::vector<std::string> expected;
        // Points at the Preprocessing flag this kind of image needs, so one loop can switch each
        // case's flag off in turn.
        bool OCREngine::Preprocessing::*step;
    };
    const Case cases[] = {
        // The doubled steps of the bitmap font: "/dev" came out as "fdev".
        {"bitmap-terminal.png",
         bitmapTerminal(),
         {"/dev/", "/home", "atlas backup[8812]", "14382", "compiler"},
         &OCREngine::Preprocessing::smoothBlockyText},
        // Laid out as a page, the gutter was taken for vertical text.
        {"editor.png",
         editorWithLineNumbers(),
         {"13\n", "14\n", "15\n", "16\n", "settings.insert(key, value);"},
         &OCREngine::Preprocessing::sparseRecovery},
        {"dashboard.png",
         dashboardWithBadges(),
         {"Payment gateway", "Healthy", "Degraded", "Outage", "1200"},
         &OCREngine::Preprocessing::levelRegions},
    };
    // The default engine must read every expected piece of each image.
    OCREngine engine;
    for (const auto& c : cases) {
        auto args = c.drawing;
        args.push_back(dir / c.name);
        ASSERT_TRUE(convert(args)) << c.name;
        const std::string text = engine.extractText(dir / c.name);
        EXPECT_EQ(missing(text, c.expected), std::vector<std::string>{}) << c.name << ":\n" << text;

        // A default Preprocessing with only this case's flag cleared, so any piece lost is lost to
        // that one flag.
        OCREngine::Preprocessing withoutStep;
        withoutStep.*c.step = false;
        const std::string before = OCREngine(withoutStep).extractText(dir / c.name);
        // At least one piece must go missing without the step; otherwise the step is not shown to
        // matter for this image.
        EXPECT_FALSE(missing(before, c.expected).empty()) << c.name << " is read without its step:\n" << before;
    }
}

// A white page, a dark page, a single pixel and a smooth gradient must each give an empty string,
// not noise or an error.
TEST(OCREngine, ImageWithoutTextGivesEmptyText) {
    TempDir dir;
    OCREngine engine;
    // clang-format off
    const std::pair<const char*, std::vector<std::string>> images[] = {
        {"white.png", {"-size", "300x200", "xc:white"}},
        {"dark.png", {"-size", "300x200", "xc:#202020"}},
        {"tiny.png", {"-size", "1x1", "xc:red"}},
        {"gradient.jpg", {"-size", "400x300", "gradient:#4060a0-#e0e8f0"}},
    };
    // clang-format on
    for (const auto& [name, args] : images) {
        auto convertArgs = args;
        convertArgs.push_back(dir / name);
        ASSERT_TRUE(convert(convertArgs)) << name;
        EXPECT_EQ(engine.extractText(dir / name), "") << name;
    }
}

// Bitwise CRC-32, the checksum PNG stores after each chunk. It is recomputed here so the patched
// chunk's stored checksum matches its new bytes.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffff;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// Writes value most significant byte first, as PNG stores its integers.
void putBigEndian(std::string& bytes, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Writes value least significant byte first, as GIF stores its 16-bit sizes.
void putLittleEndian16(std::string& bytes, size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// A small valid image of the given type whose bytes `claim` then rewrites.
std::string patchedImage(const TempDir& dir, const std::string& name, const std::function<void(std::string&)>& claim) {
    // An 8x8 white image in the format the name's extension picks, read back as bytes for claim to
    // rewrite. The result is written under name and its path returned.
    const std::string small = dir / ("small-" + name);
    if (!convert({"-size", "8x8", "xc:white", small}))
        throw std::runtime_error("convert failed");
    std::string bytes = readFile(small);
    claim(bytes);
    writeFile(dir / name, bytes);
    return dir / name;
}

// A PNG whose header claims width x height pixels.
std::string pngClaiming(const TempDir& dir, std::uint32_t width, std::uint32_t height) {
    return patchedImage(dir, "claims.png", [&](std::string& bytes) {
        // Signature (8), IHDR length and type (8), then width and height.
        putBigEndian(bytes, 16, width);
        putBigEndian(bytes, 20, height);
        // The checksum covers the 4-byte chunk type and the 13 header bytes, starting at 12, so it
        // is written at 12 + 17 = 29.
        putBigEndian(bytes, 29, crc32(bytes.substr(12, 17)));
    });
}

// A GIF whose screen and only frame claim width x height pixels: a GIF is
// decoded whole even to read its size, so the size must be checked first.
std::string gifClaiming(const TempDir& dir, std::uint16_t width, std::uint16_t height) {
    return patchedImage(dir, "claims.gif", [&](std::string& bytes) {
        // The screen's width and height follow the 6-byte signature, at offsets 6 and 8.
        putLittleEndian16(bytes, 6, width);
        putLittleEndian16(bytes, 8, height);
        // Searches from offset 13, past the signature and screen fields, for the first frame's
        // descriptor. The frame's width and height lie 5 and 7 bytes into it.
        const size_t frame = bytes.find(std::string("\x2c\0\0\0\0", 5), 13);
        if (frame == std::string::npos)
            throw std::runtime_error("no frame in the GIF");
        putLittleEndian16(bytes, frame + 5, width);
        putLittleEndian16(bytes, frame + 7, height);
    });
}

// Every failure must throw an OCRError whose message names both the cause and the path.
TEST(OCREngine, BadInputThrowsAClearError) {
    TempDir dir;
    OCREngine engine;
    const std::string png = drawText(dir, "page.png", kLines, {"white", "black", 22});
    const std::string jpg = dir / "page.jpg";
    ASSERT_TRUE(convert({png, jpg}));

    writeFile(dir / "empty.png", "");
    writeFile(dir / "notes.png", "These are plain notes, not an image.\n");
    // Half of a valid PNG and half of a valid JPEG, so decoding starts normally and then runs out
    // of data.
    writeFile(dir / "cut.png", readFile(png).substr(0, readFile(png).size() / 2));
    writeFile(dir / "cut.jpg", readFile(jpg).substr(0, readFile(jpg).size() / 2));
    // 20000 x 10000 is 200 million pixels, over the 100 million in the expected message, while the
    // files themselves stay tiny.
    const std::string pngBomb = pngClaiming(dir, 20000, 10000);
    const std::string gifBomb = gifClaiming(dir, 20000, 10000);

    const std::pair<std::string, const char*> cases[] = {
        {dir / "missing.png", "No such file"},     {dir.path().string(), "Not a regular file"},
        {dir / "empty.png", "Empty file"},         {dir / "notes.png", "Not an image"},
        {dir / "cut.png", "damaged or truncated"}, {dir / "cut.jpg", "damaged or truncated"},
        {pngBomb, "more than 100 million"},        {gifBomb, "more than 100 million"},
    };
    for (const auto& [path, message] : cases) {
        try {
            engine.extractText(path);
            ADD_FAILURE() << path << " did not throw";
        } catch (const OCRError& e) {
            // The cause alone is not enough; the message must also contain the path that failed.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // The engine still works after the failures.
    EXPECT_EQ(engine.extractText(png), joined(kLines));
}

// With the budget shrunk to 1 and wholly held by another lease, extractText must queue rather than
// run or fail, and finish once that lease is dropped.
TEST(OCREngine, WaitsForItsShareOfThePixelBudget) {
    TempDir dir;
    OCREngine engine;
    const std::string png = drawText(dir, "page.png", kLines, {"white", "black", 22});
    test::ScopedBudget tiny(1);
    auto& budget = PixelBudget::shared();
    std::future<std::string> text;  // before the lease it waits for, which a failure then gives back
    auto other = budget.take(1);  // another reader holds the whole budget

    text = std::async(std::launch::async, [&] { return engine.extractText(png); });
    // Polls until exactly one reader is queued, so the check below sees a recognition that is
    // really waiting and not one still starting.
    ASSERT_TRUE(test::eventually([&] { return budget.waiting() == 1; }));
    EXPECT_EQ(text.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Assigning an empty lease gives back the whole budget, which lets the queued recognition run.
    other = {};
    EXPECT_EQ(text.get(), joined(kLines));
    // Nothing stays held once the recognition has returned.
    EXPECT_EQ(budget.held(), 0);
}

// Each image is larger than the whole budget, so each recognition runs alone;
// failures give their share back too.
TEST(OCREngine, RecognisesOnManyThreadsWithATinyBudget) {
    // The cut copy of light.png fails after its turn comes, checking that an error also returns
    // its share.
    TempDir dir;
    const std::string light = drawText(dir, "light.png", kLines, {"white", "black", 22});
    writeFile(dir / "cut.png", readFile(light).substr(0, readFile(light).size() / 2));
    const struct {
        std::string path;
        std::string text;  // recognised, or
        const char* error;  // part of the error thrown
    } cases[] = {
        {light, joined(kLines), nullptr},
        {drawText(dir, "dark.png", kLines, {"#1e1e1e", "#d4d4d4", 22}), joined(kLines), nullptr},
        {drawText(dir, "small.png", kLines, {"#f6f6f6", "#222222", 8}), joined(kLines), nullptr},  // upscaled
        {dir / "cut.png", "", "damaged or truncated"},
    };
    // The budget is shrunk after the images are drawn and before any thread starts.
    test::ScopedBudget tiny(1);
    // Each thread writes only its own slot, and the slots are read only after every join, so no
    // two threads write the same string.
    std::string results[std::size(cases)];
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // i is captured by value so each thread keeps its own index while the loop moves on.
        threads.emplace_back([&, i] {
            // Each thread builds its own engine and stores either the recognised text or the error
            // message.
            OCREngine engine;
            try {
                results[i] = engine.extractText(cases[i].path);
            } catch (const OCRError& e) {
                results[i] = e.what();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].error)
            EXPECT_NE(results[i].find(cases[i].error), std::string::npos) << results[i];
        else
            EXPECT_EQ(results[i], cases[i].text) << cases[i].path;
    }
    // Once all threads are done, failures included, every share of the budget has been returned.
    EXPECT_EQ(PixelBudget::shared().held(), 0);
}

}  // namespace
}  // namespace kaviplex
