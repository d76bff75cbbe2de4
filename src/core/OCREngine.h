#pragma once
// Text recognition of one image file with Tesseract (LSTM, English, with its
// dictionary): the text of every text line, joined by line feeds. An engine
// owns one recogniser and is not thread-safe: give each worker thread its own
// (loading the English model takes about 200 ms, so keep it).
#include <memory>
#include <stdexcept>
#include <string>

namespace kaviplex {

class OCRError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OCREngine {
public:
    // How an image is prepared for the recogniser. Every step is on by
    // default; the benchmark turns them off to measure what each one gains.
    struct Preprocessing {
        bool grey = true;  // 8-bit grey, transparency on white
        bool invertDark = true;  // dark-mode images become dark on light
        bool upscaleSmallText = true;  // 2x when the median line is under 18 px
        bool recoverMissedText = true;  // read again what the first pass missed,
                                        // with every region made dark on white
        bool smoothBlockyText = true;  // upscaled JPEG copies and bitmap fonts
                                       // are blurred a little: no jagged steps
        bool sparseRecovery = true;  // the second pass looks for scattered text
                                     // (line numbers, badges), not columns
        bool levelRegions = true;  // the second pass gives badges, buttons
                                   // and small tiles their own background
        // For inspection only: when set, every image handed to Tesseract is
        // written into this folder as NAME.N.png (N counts the passes).
        std::string dumpImagesTo;
    };

    OCREngine();  // throws OCRError when the English model cannot be loaded
    explicit OCREngine(Preprocessing steps);
    ~OCREngine();
    OCREngine(const OCREngine&) = delete;
    OCREngine& operator=(const OCREngine&) = delete;

    // "" for an image without text; throws OCRError (missing file, not an
    // image, truncated, too many pixels). Holds its image's share of the
    // process's PixelBudget while it decodes and recognises, and waits for it
    // while other images hold too much.
    std::string extractText(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaviplex
