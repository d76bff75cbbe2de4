/*
 * Opens a file, maps its full length read-only and private, and hands the mapping to a MappedFile
 * that unmaps it when destroyed. installedPath looks for a data file first relative to the loaded
 * library, then under the install data directory.
 */
#include "MappedFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kaviplex {

std::unique_ptr<const MappedFile> MappedFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    void* map = MAP_FAILED;
    std::size_t size = 0;
    // An empty or non-regular file is never mapped, so map stays MAP_FAILED and open returns null.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        size = static_cast<std::size_t>(status.st_size);
        map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    // Closed on every path, mapped or not, before the result is checked.
    close(fd);  // the mapping keeps the file
    if (map == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<const MappedFile>(new MappedFile(map, size));
}

std::optional<std::string> MappedFile::installedPath(std::string_view name) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    static const int anchor = 0;  // any address inside this library
    Dl_info info{};
    // dladdr on an address inside this library yields the path of the library file itself.
    if (dladdr(&anchor, &info) && info.dli_fname) {
        std::error_code error;
        const fs::path library = fs::canonical(info.dli_fname, error);
        if (!error)
            candidates.push_back(library.parent_path() / ".." / "share" / "kaviplex" / name);
    }
    candidates.push_back(fs::path(KAVIPLEX_INSTALL_DATADIR) / name);
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error))
            return candidate.lexically_normal().string();
    }
    return std::nullopt;
}

MappedFile::~MappedFile() {
    // Unmaps exactly the length open mapped; open never builds an object around a failed mapping.
    munmap(map_, size_);
}

}  // namespace kaviplex
