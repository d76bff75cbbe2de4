#pragma once
// Watches folders for image files that appear in them or vanish from them
// (not in their subfolders) and reports each by path on its own thread.
//
// A file is reported added once it is complete and holds something: closed
// by its writer, moved in, or linked in. A file written again and closed, or
// replaced by one moved onto its name, is reported added again; the caller
// decides what a known path means. A known file that is deleted or moved away
// is reported deleted, and so is every known file of a watched folder that
// vanishes. A folder that is missing, at start or later, is watched for from
// its nearest existing parent and its files are reported once it appears.
// Folders are listed only at start, when one appears, and after the kernel
// dropped events; every other report comes from the event that caused it.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kaviplex {

class Watcher {
public:
    using Callback = std::function<void(const std::string& path)>;

    Watcher(std::vector<std::string> paths, std::set<std::string> extensions, Callback onAdd, Callback onDelete);
    ~Watcher();  // stops
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Lists the folders on the caller's thread, then reports from its own.
    void start();
    // Returns once no callback runs any more; safe to call twice.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaviplex
