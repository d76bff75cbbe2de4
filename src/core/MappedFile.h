#pragma once
// A model file of ours mapped read-only into memory, so that every engine of
// a process shares one copy and only the pages actually read come from
// disk; and where the installed program keeps such files.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kaviplex {

class MappedFile {
public:
    // The mapped file at `path`, or null when it is missing, not a regular
    // file or empty.
    static std::unique_ptr<const MappedFile> open(const std::string& path);

    // The file `name` of the installed models: beside the library's own
    // files (<libdir>/../share/kaviplex), then under the install prefix; none
    // when neither place has it.
    static std::optional<std::string> installedPath(std::string_view name);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(map_), size_}; }

private:
    MappedFile(void* map, std::size_t size) : map_(map), size_(size) {}

    void* map_;
    std::size_t size_;
};

}  // namespace kaviplex
