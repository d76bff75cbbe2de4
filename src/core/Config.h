#pragma once
// The user's settings in config.json: the watched folders and the global
// shortcut. Loading never fails and never loses what the user has: a missing
// file is written with the defaults; a damaged one is kept aside as
// "config.json.damaged-<UTC time>" before the defaults replace it; one that
// cannot be read is left alone, the defaults hold in memory, and it is kept
// aside before the next save replaces it. Saving is atomic and throws. A
// change saved with saveChange() keeps what another program (an editor)
// wrote to the file since the caller read it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kaviplex {

// Key codes are positions on a US keyboard in the numbering the stored files
// use (41 is the semicolon key); modifiers are four flag bits. The display
// string is the stored files' own ("Shift+Cmd+;"); what a person reads on
// this desktop is Keys::shortcutText().
struct HotkeyConfig {
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t mask = 0x1E0000;

    std::uint16_t keyCode = 41;
    std::uint64_t modifiers = command | shift;

    HotkeyConfig() = default;
    // Modifiers of exactly 0 become Command+Shift; any other value stays.
    HotkeyConfig(std::uint16_t keyCode, std::uint64_t modifiers);

    std::string displayString() const;
    bool operator==(const HotkeyConfig&) const = default;  // all bits count
};

struct AppConfig {
    // Paths as bytes. The file keeps a path that is not UTF-8 as "\u0000"
    // followed by the path with each byte outside UTF-8, and each "%", as
    // "%XX"; any other path is stored as it is.
    std::vector<std::string> watchedDirectories{};
    HotkeyConfig hotkey{};

    // The file as one caller last read or wrote it: a file with another
    // stamp has been written by another program since.
    struct FileStamp {
        std::int64_t modified = 0;  // nanoseconds since the epoch
        std::int64_t size = -1;  // -1: no file was read or written
        std::size_t hash = 0;  // of the bytes
        bool operator==(const FileStamp&) const = default;
    };

    // The folders where this desktop keeps screenshots (ScreenshotFolders),
    // missing ones included, and Command+Shift+;.
    static AppConfig defaults();
    // The first load of a run also removes temporary files of saves that died.
    static AppConfig load();
    // The same, also giving the stamp of the file it read or wrote (no file
    // when it could do neither).
    static AppConfig load(FileStamp& stamp);
    // Throws when the file cannot be written, or when an unreadable file that
    // load() found cannot be kept aside first; the old file then stays.
    void save() const;

    struct Saved;  // below
    // Saves one change to this configuration, which was read or written with
    // `stamp`, without losing what another program wrote to the file since:
    // the file is read again and, when its stamp differs, `change` applies to
    // the values it holds instead of to this configuration. A file that no
    // longer decodes, or cannot be read, is kept aside first, as load() does,
    // and `change` applies to this configuration. Throws as save() does; the
    // file then stays as it was, or its copy does once it was kept aside.
    Saved saveChange(const FileStamp& stamp, const std::function<void(AppConfig&)>& change) const;

    // What went wrong with config.json in this run, as written to the log
    // once: the file, the reason and where its copy is (or that it will be
    // kept aside before the next save). None when loading found no problem.
    static std::optional<std::string> loadProblem();

    // The same problem in parts, for a person: why the file could not be
    // used ("cannot be read (Permission denied)") and where its copy is, once
    // it was kept aside.
    struct LoadFailure {
        std::string reason;
        std::optional<std::string> copy;
        bool operator==(const LoadFailure&) const = default;
    };
    static std::optional<LoadFailure> loadFailure();

    bool operator==(const AppConfig&) const = default;
};

struct AppConfig::Saved {
    AppConfig config;  // what the file holds now: the configuration in force
    FileStamp stamp;
    // The file held values another program wrote since the caller's stamp;
    // they were kept but for the change.
    bool changedElsewhere = false;
};

}  // namespace kaviplex
