/*
 * Makes a unique folder in the temporary directory through mkdtemp and removes it, contents
 * included, on destruction.
 */
#include "TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace kaviplex::bench {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp overwrites the trailing XXXXXX in place, so pattern then holds the folder's real
    // name.
    if (!mkdtemp(pattern.data()))
        throw fs::filesystem_error("cannot make a temporary folder", pattern,
                                   std::error_code(errno, std::generic_category()));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;  // what cannot be removed stays in the temporary directory
    fs::remove_all(path_, ignored);
}

}  // namespace kaviplex::bench
