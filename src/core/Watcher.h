#pragma once
// Watches folders for image files (ImageFile::isImageName) that appear in them
// or vanish from them (not in their subfolders) and reports each by path on
// its own thread.
//
// A file is reported added once it is complete and holds something: closed
// by its writer, moved in, or linked in. A file written again and closed, or
// replaced by one moved onto its name, is reported added again; the caller
// decides what a known path means. A known file that is deleted or moved away
// is reported deleted, and so is every known file of a watched folder that
// vanishes. A folder that is missing, at start or later, is watched for from
// its nearest existing parent and its files are reported once it appears.
// So is a folder that exists but cannot be watched (no access), logged once
// under the indexer's category: it is tried again when its parent's entries
// change (its permissions included) and, like a missing folder, every retry
// period. Folders are listed only at start, when one appears, and after the
// kernel dropped events; every other report comes from the event that caused
// it.
//
// A folder left unwatched by the system's limits (no watch or no inotify
// instance left for the user) is scanned instead: listed every scan period,
// with a file reported added when it is new or its size or modification time
// changed, and deleted when it is gone. It is logged once and told to
// onUnwatched with the reason, and tried every retry period until a watch is
// free; once watched, it is scanned a last time and onUnwatched hears an
// empty reason. A file caught half written by a scan is reported again at
// the next, once its size or time changed.
//
// Given onRename, a known file moved to another image name in a watched
// folder (the same one or another) is reported once as onRename(from, to),
// also when that name was known (the moved file replaces it), unless the new
// name holds nothing (an empty or unreadable file); the new name may be gone
// again by then, and its own reports follow. Any other move is a
// delete of the old name and an add of the new one, as without onRename: a
// file not known (still being written, hidden), one moved to a name that is
// not an image's or out of the watched folders, a folder named like an image.
// A known file moved out may then be reported deleted up to 10 ms late: the
// watcher waits that long for the other half of a rename.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kaviplex {

class Watcher {
public:
    using Callback = std::function<void(const std::string& path)>;
    using RenameCallback = std::function<void(const std::string& from, const std::string& to)>;
    using UnwatchedCallback = std::function<void(const std::string& path, const std::string& reason)>;

    Watcher(std::vector<std::string> paths, Callback onAdd, Callback onDelete, RenameCallback onRename = {});
    ~Watcher();  // stops
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    static constexpr std::chrono::milliseconds defaultRetryPeriod{std::chrono::seconds(30)};
    static constexpr std::chrono::milliseconds defaultScanPeriod{std::chrono::minutes(2)};

    // How often folders that are not watched are tried again; before start().
    void setRetryPeriod(std::chrono::milliseconds period);
    // How often folders the system's limits leave unwatched are scanned; before start().
    void setScanPeriod(std::chrono::milliseconds period);
    // Told, on the thread of start() or the watcher's own, when a folder is
    // scanned instead of watched, and why, and with an empty reason once it
    // is watched or missing again; before start().
    void setOnUnwatched(UnwatchedCallback onUnwatched);
    // Lists the folders on the caller's thread, then reports from its own.
    void start();
    // Returns once no callback runs any more; safe to call twice.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaviplex
