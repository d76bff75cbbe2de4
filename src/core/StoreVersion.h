#pragma once
// Whether the store's file was written since the last look, told cheaply
// enough to ask a few times a second while a window shows what the store
// holds. It keeps a read-only connection of its own to the file, which
// nothing else uses, so that a look never waits for the store's connections
// (a search running, an indexer's write): SQLite's data_version, which moves
// on with every transaction that another connection commits, this process's
// own connections included, and with nothing else. Each look is one short
// read transaction that ends at once, so it never holds back a checkpoint.
// A file put in the store's place (a damaged store moved aside for a new one,
// a backup restored) is a change too: the look opens the new file.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kaviplex {

class StoreVersion {
public:
    // Looks once now, so that the first changed() tells of the writes after
    // the construction. Never throws: a file that cannot be opened or read
    // (missing, damaged) is one that never changes.
    explicit StoreVersion(const std::string& path);
    ~StoreVersion();
    StoreVersion(const StoreVersion&) = delete;
    StoreVersion& operator=(const StoreVersion&) = delete;

    // True when a write was committed since the previous look. A look that
    // fails (the file busy or unreadable this once) tells of no change and
    // leaves the previous look as the one to compare with.
    bool changed();

private:
    void open();
    void close();
    // Whether the file at the path is another than the one opened.
    bool replaced() const;
    std::optional<std::int64_t> read();

    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool tried_ = false;  // the file device_ and inode_ name was opened, or tried
    sqlite3* handle_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;  // prepared at the first look that can
    std::optional<std::int64_t> seen_;
};

}  // namespace kaviplex
