#pragma once
// Small JPEG copies of screenshots in the Kaviplex thumbnails folder, one per
// record, named after its identifier, so result cards never decode a
// full-size image.
#include <optional>
#include <string>

namespace kaviplex {

class ThumbnailGenerator {
public:
    explicit ThumbnailGenerator(double maxSize);  // creates the folder; never fails

    // The written file's path, or none when the image cannot be read or the
    // file cannot be written. Holds the image's share of the process's
    // PixelBudget while it decodes, and waits for it while others hold too much.
    std::optional<std::string> generate(const std::string& imagePath, const std::string& id) const;
    // The same; when the image was read but its thumbnail could not be
    // written, *writeError (if given) is set to one line naming the file and
    // the system's reason ("cannot write /x/AB.jpg: Permission denied"); it
    // is emptied otherwise (written, or the image itself could not be read).
    std::optional<std::string> generate(const std::string& imagePath, const std::string& id,
                                        std::string* writeError) const;

    const std::string& thumbnailDir() const { return thumbnailDir_; }
    double maxSize() const { return maxSize_; }

private:
    std::string thumbnailDir_;
    double maxSize_;
};

}  // namespace kaviplex
