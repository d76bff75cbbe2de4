#pragma once
// Tells an indexed file that is known to be gone from one that is only out of
// reach. A record may be deleted only for the first: a folder on the file's
// path exists, can be listed and does not hold the next name on that path.
// Without the watched folder the file lies in, that folder is the file's own.
// Given it, it is the deepest folder of the path that still exists, at or
// below the watched folder; when a subfolder of it went (deleted, renamed),
// it must lie on the watched folder's drive. The watched folder itself
// missing or unreadable (a renamed or unmounted drive, a lost permission)
// leaves the file out of reach: its record stays, since the file may come
// back; so does a folder on the path that cannot be searched. A drive
// that is not mounted can also leave its mount point behind as an empty
// folder on the device of its parent; a folder seen as a mount point earlier
// in the run and no longer one is out of reach, and so, when asked, is any
// empty folder that is no mount point now.
#include <sys/types.h>

#include <map>
#include <set>
#include <string>

namespace kaviplex {

class GoneFiles {
public:
    enum class Verdict { present, gone, outOfReach };
    struct Finding {
        Verdict verdict = Verdict::present;
        std::string reason;  // why the file is out of reach
        // Of a gone file: the name its deepest folder still there lacks, the
        // file itself or the subfolder of its path that went.
        std::string vanished;
    };

    // Remembers whether `folder` is a mount point now, so that the drive's
    // leaving is noticed later in the run.
    void observe(const std::string& folder);

    // A folder is looked at once (exists, listable, empty, mounted) and kept
    // until forgetListings(), so a pass over many files of one folder looks
    // once; looking reads at most its first entry, whatever its size.
    // `watchedFolder`: the folder watched that holds `path`, or "".
    Finding check(const std::string& path, bool emptyFolderIsOutOfReach, const std::string& watchedFolder = {});
    void forgetListings() { folders_.clear(); }

private:
    struct Folder {
        std::string unreachable;  // why it cannot be listed; "" when it can
        bool mountedNow = false;
        bool empty = true;
        dev_t device = 0;
    };
    const Folder& folder(const std::string& path);

    std::set<std::string> mountPoints_;
    std::map<std::string, Folder> folders_;
};

}  // namespace kaviplex
