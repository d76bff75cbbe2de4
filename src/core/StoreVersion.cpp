#include "StoreVersion.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace kaviplex {

StoreVersion::StoreVersion(const std::string& path) : path_(path) {
    open();
    seen_ = read();
}

StoreVersion::~StoreVersion() {
    close();
}

void StoreVersion::open() {
    struct stat file {};
    if (stat(path_.c_str(), &file) != 0)
        return;
    device_ = file.st_dev;
    inode_ = file.st_ino;
    // Set only once stat succeeds, so while the path names no file replaced() stays false, and the
    // first file that appears there counts as a replacement.
    tried_ = true;
    // Without a busy timeout: a look that would have to wait is skipped.
    if (sqlite3_open_v2(path_.c_str(), &handle_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        close();
}

void StoreVersion::close() {
    sqlite3_finalize(statement_);
    sqlite3_close(handle_);
    statement_ = nullptr;
    handle_ = nullptr;
}

bool StoreVersion::replaced() const {
    struct stat file {};
    return stat(path_.c_str(), &file) == 0 && (!tried_ || file.st_dev != device_ || file.st_ino != inode_);
}

bool StoreVersion::changed() {
    if (replaced()) {
        close();
        open();
        seen_ = read();
        // A replacement counts as a change even when the new file's version cannot be read.
        return true;
    }
    const std::optional<std::int64_t> now = read();
    if (!now || now == seen_)
        return false;
    seen_ = now;
    return true;
}

std::optional<std::int64_t> StoreVersion::read() {
    if (!handle_)
        return std::nullopt;
    if (!statement_ && sqlite3_prepare_v2(handle_, "PRAGMA data_version", -1, &statement_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        return std::nullopt;
    }
    std::optional<std::int64_t> version;
    if (sqlite3_step(statement_) == SQLITE_ROW)
        version = sqlite3_column_int64(statement_, 0);
    sqlite3_reset(statement_);  // ends the read transaction
    return version;
}

}  // namespace kaviplex
