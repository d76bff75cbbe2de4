#pragma once
// Tells an indexed file that is known to be gone from one that is only out of
// reach. A record may be deleted only for the first: the file's folder
// exists, can be listed and does not hold its name. A folder that is missing
// or unreadable (a renamed or unmounted drive, a lost permission) leaves the
// file out of reach: its record stays, since the file may come back. A drive
// that is not mounted can also leave its mount point behind as an empty
// folder on the device of its parent; a folder seen as a mount point earlier
// in the run and no longer one is out of reach, and so, when asked, is any
// empty folder that is no mount point now.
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
    };

    // Remembers whether `folder` is a mount point now, so that the drive's
    // leaving is noticed later in the run.
    void observe(const std::string& folder);

    // A folder is looked at once (exists, listable, empty, mounted) and kept
    // until forgetListings(), so a pass over many files of one folder looks
    // once; looking reads at most its first entry, whatever its size.
    Finding check(const std::string& path, bool emptyFolderIsOutOfReach);
    void forgetListings() { folders_.clear(); }

private:
    struct Folder {
        std::string unreachable;  // why it cannot be listed; "" when it can
        bool mountedNow = false;
        bool empty = true;
    };
    const Folder& folder(const std::string& path);

    std::set<std::string> mountPoints_;
    std::map<std::string, Folder> folders_;
};

}  // namespace kaviplex
