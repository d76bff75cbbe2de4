#include "Watcher.h"

#include "ImageFile.h"
#include "Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace kaviplex {
namespace {

using Clock = std::chrono::steady_clock;

// Every folder watch uses this one mask, whether it watches a folder of the
// list or waits in a parent for a missing one: the kernel keeps one watch per
// folder, and adding it again with another mask would replace the first.
// IN_OPEN tells a file created by its writer (created, then opened) from one
// linked in whole (created only). IN_ATTRIB tells a parent that a folder
// waited for there had its permissions changed, and may be watched now.
constexpr std::uint32_t folderMask = IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;
constexpr std::uint32_t folderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The open of a created file comes from the same system call as its creation,
// so a new file without an open after this long was linked in (O_TMPFILE and
// linkat) and is complete.
constexpr auto linkGrace = std::chrono::milliseconds(100);

// A hard link made into a folder gets a watch of its own, so that its writer,
// who closes it under another name, is seen. Bounded: a kernel watch per file.
constexpr std::size_t maxLinkWatches = 1024;

// The kernel queues the two halves of a rename within one system call, but a
// read may come between them; a move-from still alone after this long was a
// move out of the watched folders.
constexpr auto pairWait = std::chrono::milliseconds(10);

constexpr std::string_view logCategory = "Indexer";

// The folder is not there (or a file stands in its place): its parent's
// events tell when it comes. Any other failure to watch a folder that may
// exist (no access, the kernel's watch limit) is a problem worth a record.
bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

constexpr std::string_view watchLimit =
    "the system's limit of folder watches is reached: fs.inotify.max_user_watches";
constexpr std::string_view instanceLimit =
    "the system's limit of inotify instances is reached: fs.inotify.max_user_instances";

bool isFolder(const std::string& path) {
    struct stat entry {};
    return stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

// "30 s", "2 min": how often something is done, for a log line.
std::string describePeriod(std::chrono::milliseconds period) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(period).count();
    return seconds >= 120 && seconds % 60 == 0 ? std::to_string(seconds / 60) + " min"
                                               : std::to_string(seconds) + " s";
}

}  // namespace

struct Watcher::Impl {
    // A file's size and modification time (ns), as a scan compares them.
    using Stamp = std::pair<off_t, std::int64_t>;

    // A folder of the list, watched itself or, while it is missing, from its
    // nearest existing parent, or scanned while the system's limits leave
    // it unwatched.
    struct Folder {
        std::string path;
        int watch = -1;
        dev_t device = 0;  // of the folder under `watch`, to tell a re-created
        ino_t inode = 0;  // one after lost events
        int parentWatch = -1;
        std::string awaited;  // the name in that parent that leads to the folder
        int loggedError = 0;  // why it could not be watched, as last logged
        std::string unwatched;  // why it is scanned instead of watched; empty when it is not
        std::map<std::string, Stamp> stamps;  // of the image names at its last scan
        std::set<std::string> known;  // image names present and not reported deleted since
        std::map<std::string, Clock::time_point> created;  // new files not opened (yet)
        std::set<std::string> writing;  // new files their writer has yet to close
        std::map<std::string, int> linkWatches;
    };

    // What one watch descriptor serves, by index into `folders`.
    struct Roles {
        std::vector<std::size_t> folders;
        std::vector<std::size_t> parents;
        std::vector<std::pair<std::size_t, std::string>> links;
        bool empty() const { return folders.empty() && parents.empty() && links.empty(); }
    };

    // An inotify event kept beyond the read buffer it came in.
    struct Event {
        int watch = -1;
        std::uint32_t mask = 0;
        std::uint32_t cookie = 0;
        std::string name;
    };

    std::vector<Folder> folders;
    Callback onAdd;
    Callback onDelete;
    RenameCallback onRename;
    UnwatchedCallback onUnwatched;

    int inotifyFd = -1;
    std::string initFailure;  // why there is no inotify instance, while there is none
    int wakeFd = -1;
    std::map<int, Roles> watches;
    std::size_t linkWatchCount = 0;
    bool overflowed = false;
    // The move-from of a known file, held until the next event tells whether
    // it is half of a rename; dropped at stop.
    std::optional<Event> pendingMove;
    // The cookie of the latest move of a file still being written.
    std::optional<std::uint32_t> movedWhileWriting;
    Clock::time_point pendingUntil;

    // Folders not watched themselves are tried again this often, besides
    // at their parent's changes: a change that gives access (a group joined,
    // a parent folder made readable) may come with no event the watcher sees.
    std::chrono::milliseconds retryPeriod = Watcher::defaultRetryPeriod;
    Clock::time_point retryAt = Clock::time_point::max();
    std::chrono::milliseconds scanPeriod = Watcher::defaultScanPeriod;
    Clock::time_point scanAt = Clock::time_point::max();

    std::thread reader;
    std::atomic<bool> stopping{false};
    bool started = false;

    ~Impl() { closeDescriptors(); }

    void closeDescriptors() {
        if (inotifyFd >= 0)
            close(inotifyFd);
        if (wakeFd >= 0)
            close(wakeFd);
        inotifyFd = wakeFd = -1;
    }

    void openInotify() {
        inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd >= 0) {
            initFailure.clear();
            return;
        }
        const int error = errno;
        // EMFILE also stands for the process's own limit of open descriptors:
        // it is the user's limit of instances when another descriptor opens.
        const int probe = error == EMFILE ? fcntl(wakeFd, F_DUPFD_CLOEXEC, 0) : -1;
        if (probe >= 0)
            close(probe);
        initFailure = probe >= 0 ? std::string(instanceLimit) : std::strerror(error);
    }

    // Why the system's limits leave an existing folder unwatched after
    // `error`, if they do.
    std::optional<std::string> limitReason(int error) const {
        if (inotifyFd < 0)
            return initFailure;
        if (error == ENOSPC)
            return std::string(watchLimit);
        return std::nullopt;
    }

    bool counts(const std::string& name) const { return ImageFile::isImageName(name); }

    static std::string join(const Folder& folder, const std::string& name) {
        return (std::filesystem::path(folder.path) / name).string();
    }

    // Complete files with something in them; a folder named like an image
    // counts as one.
    static bool isReportable(const std::string& path) {
        struct stat entry {};
        if (stat(path.c_str(), &entry) != 0)
            return false;
        return S_ISDIR(entry.st_mode) || (entry.st_size > 0 && access(path.c_str(), R_OK) == 0);
    }

    template <typename F, typename... Paths>
    void call(const F& callback, const Paths&... paths) {
        if (stopping || !callback)
            return;
        try {
            callback(paths...);
        } catch (...) {
            // A callback's failure is its own; the watcher goes on.
        }
    }

    void reportAdded(std::size_t index, const std::string& name) {
        Folder& folder = folders[index];
        const std::string path = join(folder, name);
        if (!isReportable(path))
            return;
        folder.known.insert(name);
        call(onAdd, path);
    }

    void reportDeleted(std::size_t index, const std::string& name) {
        Folder& folder = folders[index];
        if (folder.known.erase(name))
            call(onDelete, join(folder, name));
    }

    // Drops a watch once nothing uses it any more.
    void release(int watch) {
        auto it = watches.find(watch);
        if (it == watches.end() || !it->second.empty())
            return;
        watches.erase(it);
        inotify_rm_watch(inotifyFd, watch);  // fails harmlessly when the kernel dropped it already
    }

    template <typename T>
    static void eraseValue(std::vector<T>& list, const T& value) {
        list.erase(std::remove(list.begin(), list.end(), value), list.end());
    }

    void watchLink(std::size_t index, const std::string& name) {
        Folder& folder = folders[index];
        if (linkWatchCount >= maxLinkWatches || folder.linkWatches.contains(name))
            return;
        int watch = inotify_add_watch(inotifyFd, join(folder, name).c_str(), IN_CLOSE_WRITE | IN_DONT_FOLLOW);
        if (watch < 0)
            return;
        folder.linkWatches[name] = watch;
        watches[watch].links.emplace_back(index, name);
        ++linkWatchCount;
    }

    void dropLink(std::size_t index, const std::string& name) {
        Folder& folder = folders[index];
        auto it = folder.linkWatches.find(name);
        if (it == folder.linkWatches.end())
            return;
        int watch = it->second;
        folder.linkWatches.erase(it);
        --linkWatchCount;
        eraseValue(watches[watch].links, std::pair{index, name});
        release(watch);
    }

    // Forgets what was known of a name's writer.
    void forget(std::size_t index, const std::string& name) {
        folders[index].created.erase(name);
        folders[index].writing.erase(name);
        dropLink(index, name);
    }

    void stopWaiting(std::size_t index) {
        Folder& folder = folders[index];
        if (folder.parentWatch < 0)
            return;
        eraseValue(watches[folder.parentWatch].parents, index);
        release(folder.parentWatch);
        folder.parentWatch = -1;
        folder.awaited.clear();
    }

    // Watches the folder when it exists and looks at it (reporting its files
    // when `report`); else waits for it in its nearest existing parent, and
    // is tried again at the next retry.
    void arm(std::size_t index, bool report) {
        Folder& folder = folders[index];
        std::filesystem::path target = std::filesystem::path(folder.path).lexically_normal();
        if (!target.has_filename())
            target = target.parent_path();  // "/a/b/" names "/a/b"
        std::ptrdiff_t lastDepth = 0;  // of the parent waited in before
        for (;;) {
            stopWaiting(index);
            int watch = inotify_add_watch(inotifyFd, folder.path.c_str(), folderMask);
            if (watch >= 0) {
                folder.watch = watch;
                watches[watch].folders.push_back(index);
                struct stat entry {};
                if (stat(folder.path.c_str(), &entry) == 0) {
                    folder.device = entry.st_dev;
                    folder.inode = entry.st_ino;
                }
                if (std::exchange(folder.loggedError, 0) != 0)
                    Log::notice(logCategory, "Watching " + folder.path + " now");
                if (folder.unwatched.empty()) {
                    look(index, report);
                } else {
                    scan(index, report);  // what changed since its last scan
                    folder.stamps.clear();
                    setUnwatched(index, "");
                }
                return;
            }
            const int error = errno;
            if (const auto reason = limitReason(error); reason && isFolder(folder.path)) {
                scanInstead(index, error, *reason, report);
                return;
            }
            // Without an instance, only a missing folder comes here, and no
            // parent can be watched for it.
            stopScanning(index, inotifyFd < 0 ? ENOENT : error);
            if (inotifyFd < 0) {
                waitToRetry(index, ENOENT);
                return;
            }
            std::filesystem::path parent = target.parent_path();
            std::filesystem::path child = target.filename();
            int parentWatch = -1;
            for (;;) {
                parentWatch = parent.empty() ? -1 : inotify_add_watch(inotifyFd, parent.c_str(), folderMask);
                if (parentWatch >= 0 || parent.empty() || parent == parent.parent_path())
                    break;
                child = parent.filename();
                parent = parent.parent_path();
            }
            if (parentWatch >= 0) {
                folder.parentWatch = parentWatch;
                folder.awaited = child.string();
                watches[parentWatch].parents.push_back(index);
            }
            // The awaited folder may have appeared before the parent's watch
            // was there: then it is tried again, to be waited for from a
            // parent nearer to it. When it exists but cannot be watched, no
            // nearer parent comes, and it waits for this one's next change.
            const auto depth = std::distance(parent.begin(), parent.end());
            struct stat entry {};
            if (parentWatch < 0 || depth <= lastDepth || stat((parent / child).c_str(), &entry) != 0 ||
                !S_ISDIR(entry.st_mode)) {
                waitToRetry(index, error);
                return;
            }
            lastDepth = depth;
        }
    }

    void setUnwatched(std::size_t index, const std::string& reason) {
        Folder& folder = folders[index];
        if (folder.unwatched == reason)
            return;
        folder.unwatched = reason;
        call(onUnwatched, folder.path, reason);
    }

    // The folder exists but the system's limits leave it unwatched: it is
    // scanned every scan period, and looked at now when it was not scanned
    // before, and tried again at the next retry.
    void scanInstead(std::size_t index, int error, const std::string& reason, bool report) {
        Folder& folder = folders[index];
        const auto now = Clock::now();
        if (retryAt == Clock::time_point::max())
            retryAt = now + retryPeriod;
        if (scanAt == Clock::time_point::max())
            scanAt = now + scanPeriod;
        if (folder.unwatched == reason)
            return;
        const bool first = folder.unwatched.empty();
        folder.loggedError = error;
        Log::error(logCategory, "Not watching " + folder.path + ": " + reason + "; it is scanned for changes every " +
                                    describePeriod(scanPeriod) + " until it can be watched");
        setUnwatched(index, reason);
        if (first)
            scan(index, report);
    }

    // A scanned folder that is now missing or closed: its files are
    // reported deleted when it is gone, as when a watched folder vanishes.
    void stopScanning(std::size_t index, int error) {
        Folder& folder = folders[index];
        if (folder.unwatched.empty())
            return;
        if (isMissing(error))
            for (const auto& name : std::set(folder.known))
                reportDeleted(index, name);
        folder.stamps.clear();
        setUnwatched(index, "");
    }

    void waitToRetry(std::size_t index, int error) {
        Folder& folder = folders[index];
        if (retryAt == Clock::time_point::max())
            retryAt = Clock::now() + retryPeriod;
        if (isMissing(error) || error == folder.loggedError)
            return;
        folder.loggedError = error;
        Log::error(logCategory, "Cannot watch " + folder.path + ": " + std::strerror(error) +
                                    "; it is tried again when its parent folder changes and every " +
                                    describePeriod(retryPeriod));
    }

    // Tries the folders not watched themselves again, once their retry is due.
    void retry() {
        if (Clock::now() < retryAt)
            return;
        retryAt = Clock::time_point::max();
        if (inotifyFd < 0)
            openInotify();
        for (std::size_t index = 0; index < folders.size(); ++index)
            if (folders[index].watch < 0)
                arm(index, true);
    }

    // Scans the folders left unwatched, once their scan is due; one that
    // went is waited for like any missing folder.
    void scanUnwatched() {
        if (Clock::now() < scanAt)
            return;
        scanAt = Clock::time_point::max();
        for (std::size_t index = 0; index < folders.size(); ++index) {
            if (folders[index].unwatched.empty())
                continue;
            if (isFolder(folders[index].path))
                scan(index, true);
            else
                arm(index, true);
        }
        if (std::any_of(folders.begin(), folders.end(), [](const Folder& f) { return !f.unwatched.empty(); }))
            scanAt = Clock::now() + scanPeriod;
    }

    // The image names in a folder, with their stamps when asked (a stat
    // each); as far as it could be listed, which `ec` tells.
    std::map<std::string, Stamp> listImages(const std::string& path, bool stamped, std::error_code& ec) const {
        std::map<std::string, Stamp> listed;
        std::filesystem::directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!counts(name))
                continue;
            struct stat entry {};
            Stamp stamp{};
            if (stamped && stat(it->path().c_str(), &entry) == 0)
                stamp = {entry.st_size, std::int64_t{entry.st_mtim.tv_sec} * 1'000'000'000 + entry.st_mtim.tv_nsec};
            listed.emplace(std::move(name), stamp);
        }
        return listed;
    }

    // Reports the known files a listing no longer holds deleted.
    void reportGone(std::size_t index, const std::map<std::string, Stamp>& listed) {
        std::vector<std::string> gone;
        for (const auto& name : folders[index].known)
            if (!listed.contains(name))
                gone.push_back(name);
        for (const auto& name : gone)
            reportDeleted(index, name);
    }

    // Lists a folder the watcher does not watch and reports what changed
    // since its last listing: files new, or of another size or modification
    // time (written again), and files gone. At start it only learns what is
    // there. A folder that cannot be listed now is left as it was known.
    void scan(std::size_t index, bool report) {
        Folder& folder = folders[index];
        std::error_code ec;
        std::map<std::string, Stamp> listed = listImages(folder.path, true, ec);
        if (ec)
            return;
        if (!report) {
            folder.known.clear();
            for (const auto& entry : listed)
                folder.known.insert(entry.first);
            folder.stamps = std::move(listed);
            return;
        }
        reportGone(index, listed);
        for (const auto& [name, stamp] : listed) {
            const auto before = folder.stamps.find(name);
            if (!folder.known.contains(name) || before == folder.stamps.end() || before->second != stamp)
                reportAdded(index, name);
        }
        folder.stamps = std::move(listed);
    }

    // Lists the folder. At start it only learns what is there; later, it
    // reports what changed unseen: known files gone, and files new or still
    // marked as being written (their close may be among the lost events), as
    // far as they are complete now.
    void look(std::size_t index, bool report) {
        Folder& folder = folders[index];
        std::error_code ec;
        const std::map<std::string, Stamp> listed = listImages(folder.path, false, ec);
        if (!report) {
            folder.known.clear();
            for (const auto& entry : listed)
                folder.known.insert(entry.first);
            return;
        }
        reportGone(index, listed);
        for (const auto& [name, stamp] : listed)
            if (!folder.known.contains(name) || folder.created.contains(name) || folder.writing.contains(name)) {
                folder.created.erase(name);
                folder.writing.erase(name);
                reportAdded(index, name);
            }
        folder.created.clear();
        folder.writing.clear();
    }

    // The folder vanished: its known files are reported deleted and the
    // folder is waited for again.
    void lose(std::size_t index) {
        Folder& folder = folders[index];
        for (const auto& name : std::set(folder.known))
            reportDeleted(index, name);
        folder.created.clear();
        folder.writing.clear();
        while (!folder.linkWatches.empty())
            dropLink(index, folder.linkWatches.begin()->first);
        eraseValue(watches[folder.watch].folders, index);
        release(folder.watch);
        folder.watch = -1;
        arm(index, true);
    }

    void inFolder(std::size_t index, const Event& event) {
        Folder& folder = folders[index];
        const std::uint32_t mask = event.mask;
        const std::string& name = event.name;
        if (name.empty()) {
            if (mask & folderGone)
                lose(index);
            return;
        }
        if (!counts(name))
            return;
        if (mask & IN_ISDIR) {
            if (mask & (IN_CREATE | IN_MOVED_TO))
                reportAdded(index, name);
            else if (mask & (IN_DELETE | IN_MOVED_FROM))
                reportDeleted(index, name);
        } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
            // A file renamed while its writer still has it open keeps its
            // mark under the new name: the writer's close reports it there.
            if ((mask & IN_MOVED_FROM) && (folder.writing.contains(name) || folder.created.contains(name)))
                movedWhileWriting = event.cookie;
            forget(index, name);
            reportDeleted(index, name);
        } else if ((mask & IN_MOVED_TO) && movedWhileWriting == event.cookie) {
            movedWhileWriting.reset();
            forget(index, name);
            folder.writing.insert(name);
        } else if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
            forget(index, name);
            reportAdded(index, name);
        } else if (mask & IN_OPEN) {
            if (folder.created.erase(name))
                folder.writing.insert(name);
        } else if (mask & IN_CREATE) {
            // Gone already (renamed or deleted before this event was read):
            // a new file whose own events follow.
            struct stat entry {};
            if (lstat(join(folder, name).c_str(), &entry) != 0) {
                folder.created[name] = Clock::now();
                return;
            }
            if (S_ISLNK(entry.st_mode)) {
                reportAdded(index, name);
            } else if (S_ISREG(entry.st_mode) && entry.st_nlink > 1) {
                // A hard link: its target may still be written under its other name.
                watchLink(index, name);
                reportAdded(index, name);
            } else {
                folder.created[name] = Clock::now();
            }
        }
    }

    // The awaited folder appeared, or its permissions changed; or the
    // parent itself went.
    void inParent(std::size_t index, std::uint32_t mask, const std::string& name) {
        if (name.empty() ? (mask & folderGone) != 0
                         : name == folders[index].awaited &&
                               ((mask & IN_ATTRIB) || ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO)))))
            arm(index, true);
    }

    void inLink(std::size_t index, const std::string& name, std::uint32_t mask) {
        if (mask & IN_CLOSE_WRITE) {
            dropLink(index, name);  // its writer is done
            reportAdded(index, name);
        } else if (mask & IN_IGNORED) {
            dropLink(index, name);
        }
    }

    // The folders of the list that `watch` watches (more than one when two
    // paths of the list name one folder).
    std::vector<std::size_t> foldersWatchedBy(int watch) const {
        std::vector<std::size_t> found;
        if (auto it = watches.find(watch); it != watches.end())
            for (std::size_t index : it->second.folders)
                if (folders[index].watch == watch)
                    found.push_back(index);
        return found;
    }

    // Hands the event to everything its watch serves, but the folder `skip`.
    void dispatch(const Event& event, std::optional<std::size_t> skip = {}) {
        auto it = watches.find(event.watch);
        if (it == watches.end())
            return;
        const Roles roles = it->second;  // a handler may change the roles
        for (std::size_t index : roles.folders)
            if (index != skip && folders[index].watch == event.watch)
                inFolder(index, event);
        for (std::size_t index : roles.parents)
            if (folders[index].parentWatch == event.watch)
                inParent(index, event.mask, event.name);
        for (const auto& [index, link] : roles.links)
            if (folders[index].linkWatches.contains(link) && folders[index].linkWatches.at(link) == event.watch)
                inLink(index, link, event.mask);
    }

    bool startsRename(const Event& event) const {
        if (!onRename || !(event.mask & IN_MOVED_FROM) || (event.mask & IN_ISDIR))
            return false;
        const auto found = foldersWatchedBy(event.watch);
        return std::any_of(found.begin(), found.end(),
                           [&](std::size_t index) { return folders[index].known.contains(event.name); });
    }

    // Reports a known file's move to an image name in a watched folder as
    // one rename, unless the new name holds nothing; returns false when the
    // pair is a delete and an add. A new name gone by now has events of its
    // own further on (a file renamed twice in a row), so it is renamed too.
    // When two paths of the list name one folder, the others see both halves.
    bool reportRenamed(const Event& from, const Event& to) {
        std::optional<std::size_t> source, target;
        for (std::size_t index : foldersWatchedBy(from.watch))
            if (!source && folders[index].known.contains(from.name))
                source = index;
        for (std::size_t index : foldersWatchedBy(to.watch))
            if (!target || index == source)
                target = index;
        if (!source || !target || !counts(to.name))
            return false;
        const std::string path = join(folders[*target], to.name);
        struct stat entry {};
        const bool gone = stat(path.c_str(), &entry) != 0 && errno == ENOENT;
        if (!gone && !isReportable(path))
            return false;
        forget(*source, from.name);
        folders[*source].known.erase(from.name);
        forget(*target, to.name);
        folders[*target].known.insert(to.name);
        call(onRename, join(folders[*source], from.name), path);
        dispatch(from, source);
        dispatch(to, target);
        return true;
    }

    void flushMove() {
        if (auto from = std::exchange(pendingMove, std::nullopt))
            dispatch(*from);
    }

    void handle(const inotify_event& raw) {
        if (raw.mask & IN_Q_OVERFLOW) {
            flushMove();
            overflowed = true;
            return;
        }
        Event event{raw.wd, raw.mask, raw.cookie, raw.len ? raw.name : ""};
        if (pendingMove && (event.mask & IN_MOVED_TO) && event.cookie == pendingMove->cookie) {
            Event from = *std::exchange(pendingMove, std::nullopt);
            if (reportRenamed(from, event))
                return;
            dispatch(from);
        }
        flushMove();
        if (startsRename(event)) {
            pendingMove = std::move(event);
            pendingUntil = Clock::now() + pairWait;
            return;
        }
        dispatch(event);
    }

    // After lost events every folder is looked at again; one deleted and
    // made again meanwhile is a new folder.
    void recover() {
        for (std::size_t index = 0; index < folders.size(); ++index) {
            Folder& folder = folders[index];
            if (folder.watch < 0) {
                arm(index, true);
                continue;
            }
            struct stat entry {};
            if (stat(folder.path.c_str(), &entry) != 0 || entry.st_dev != folder.device || entry.st_ino != folder.inode)
                lose(index);
            else
                look(index, true);
        }
    }

    void readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t length = read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno == EINTR)
                    continue;
                break;
            }
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                handle(*event);
            }
        }
        if (overflowed) {
            overflowed = false;
            flushMove();  // the listing tells what became of the file
            recover();
        }
    }

    // Reports the new files whose grace ran out without an open: they were
    // linked in whole. Returns the milliseconds until the next one is due,
    // -1 when none waits.
    int settle() {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (std::size_t index = 0; index < folders.size(); ++index) {
            std::vector<std::string> due;
            for (const auto& [name, at] : folders[index].created) {
                if (now - at >= linkGrace)
                    due.push_back(name);
                else
                    next = std::min(next, at + linkGrace);
            }
            for (const auto& name : due) {
                folders[index].created.erase(name);
                reportAdded(index, name);
            }
        }
        if (next == Clock::time_point::max())
            return -1;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
    }

    // Milliseconds to wait for events: until the next linked-in file is due,
    // a held move-from's pair is given up on, unwatched folders are tried
    // again or scanned; -1 when none waits.
    int timeout() {
        int wait = settle();
        for (const auto until : {pendingMove ? pendingUntil : Clock::time_point::max(), retryAt, scanAt}) {
            if (until == Clock::time_point::max())
                continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            const int next = static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
            wait = wait < 0 ? next : std::min(wait, next);
        }
        return wait;
    }

    void run() {
        while (!stopping) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, timeout()) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents || stopping)
                return;
            settle();  // a file due now was linked in before the events read next
            if (fds[0].revents & POLLIN)
                readEvents();
            else if (fds[0].revents)
                return;
            if (pendingMove && Clock::now() >= pendingUntil)
                flushMove();
            retry();
            scanUnwatched();
        }
    }
};

Watcher::Watcher(std::vector<std::string> paths, Callback onAdd, Callback onDelete, RenameCallback onRename)
    : impl_(std::make_unique<Impl>()) {
    // A folder given twice is one folder.
    std::set<std::string> seen;
    for (auto& path : paths)
        if (seen.insert(path).second)
            impl_->folders.emplace_back().path = std::move(path);
    impl_->onAdd = std::move(onAdd);
    impl_->onDelete = std::move(onDelete);
    impl_->onRename = std::move(onRename);
    impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->wakeFd < 0)
        Log::error(logCategory, std::string("Cannot follow the watched folders: ") + std::strerror(errno));
    impl_->openInotify();
}

Watcher::~Watcher() {
    stop();
}

void Watcher::setRetryPeriod(std::chrono::milliseconds period) {
    impl_->retryPeriod = period;
}

void Watcher::setScanPeriod(std::chrono::milliseconds period) {
    impl_->scanPeriod = period;
}

void Watcher::setOnUnwatched(UnwatchedCallback onUnwatched) {
    impl_->onUnwatched = std::move(onUnwatched);
}

void Watcher::start() {
    if (impl_->started || impl_->stopping || impl_->wakeFd < 0)
        return;
    impl_->started = true;
    for (std::size_t index = 0; index < impl_->folders.size(); ++index)
        impl_->arm(index, false);
    impl_->reader = std::thread([impl = impl_.get()] { impl->run(); });
}

void Watcher::stop() {
    impl_->stopping = true;
    if (impl_->reader.joinable()) {
        std::uint64_t one = 1;
        while (write(impl_->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        impl_->reader.join();
    }
    impl_->closeDescriptors();
}

}  // namespace kaviplex
