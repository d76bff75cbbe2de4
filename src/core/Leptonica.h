#pragma once
// What every reader of images in the core asks of Leptonica: an image that
// destroys itself, and Leptonica's own messages kept off standard error.
#include <memory>

struct Pix;

namespace kaviplex::Leptonica {

struct PixDeleter {
    void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Every failure of Leptonica's reads is reported to the caller; its own
// messages about them would only clutter the program's standard error. The
// level is Leptonica's, for the whole process.
void silenceMessages();

}  // namespace kaviplex::Leptonica
