#pragma once
// A new folder in the temporary directory for a benchmark's files, removed
// with all it holds when the guard goes.
#include <filesystem>
#include <string>

namespace kaviplex::bench {

class TempFolder {
public:
    // The folder /tmp/PREFIX-XXXXXX, its X replaced; throws
    // std::filesystem::filesystem_error when it cannot be made.
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kaviplex::bench
