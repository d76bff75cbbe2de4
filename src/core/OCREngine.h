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
    OCREngine();   // throws OCRError when the English model cannot be loaded
    ~OCREngine();
    OCREngine(const OCREngine&) = delete;
    OCREngine& operator=(const OCREngine&) = delete;

    // "" for an image without text; throws OCRError (missing file, not an
    // image, truncated, too many pixels).
    std::string extractText(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaviplex
