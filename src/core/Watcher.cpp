#include "Watcher.h"

#include "Paths.h"
#include "Text.h"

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
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

namespace kaviplex {
namespace {

using Clock = std::chrono::steady_clock;

// Every folder watch uses this one mask, whether it watches a folder of the
// list or waits in a parent for a missing one: the kernel keeps one watch per
// folder, and adding it again with another mask would replace the first.
// IN_OPEN tells a file created by its writer (created, then opened) from one
// linked in whole (created only).
constexpr std::uint32_t folderMask = IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t folderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// The open of a created file comes from the same system call as its creation,
// so a new file without an open after this long was linked in (O_TMPFILE and
// linkat) and is complete.
constexpr auto linkGrace = std::chrono::milliseconds(100);

// A hard link made into a folder gets a watch of its own, so that its writer,
// who closes it under another name, is seen. Bounded: a kernel watch per file.
constexpr std::size_t maxLinkWatches = 1024;

}  // namespace

struct Watcher::Impl {
    // A folder of the list, watched itself or, while it is missing, from its
    // nearest existing parent.
    struct Folder {
        std::string path;
        int watch = -1;
        dev_t device = 0;  // of the folder under `watch`, to tell a re-created
        ino_t inode = 0;   // one after lost events
        int parentWatch = -1;
        std::string awaited;  // the name in that parent that leads to the folder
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

    std::vector<Folder> folders;
    std::set<std::string> extensions;
    Callback onAdd;
    Callback onDelete;

    int inotifyFd = -1;
    int wakeFd = -1;
    std::map<int, Roles> watches;
    std::size_t linkWatchCount = 0;
    bool overflowed = false;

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

    bool counts(const std::string& name) const {
        return !name.starts_with('.') && extensions.contains(Text::lowercased(Paths::pathExtension(name)));
    }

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

    void call(const Callback& callback, const std::string& path) {
        if (stopping || !callback)
            return;
        try {
            callback(path);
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
    // when `report`); else waits for it in its nearest existing parent.
    void arm(std::size_t index, bool report) {
        Folder& folder = folders[index];
        std::filesystem::path target = std::filesystem::path(folder.path).lexically_normal();
        if (!target.has_filename())
            target = target.parent_path();  // "/a/b/" names "/a/b"
        int lastParent = -1;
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
                look(index, report);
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
            if (parentWatch < 0)
                return;  // nothing on its way can be watched (a relative path, no access)
            folder.parentWatch = parentWatch;
            folder.awaited = child.string();
            watches[parentWatch].parents.push_back(index);
            // The awaited folder may have appeared before the parent's watch
            // was there. When it exists but cannot be watched (no access), the
            // same parent comes back: then wait for its next change.
            struct stat entry {};
            if (parentWatch == lastParent || stat((parent / child).c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode))
                return;
            lastParent = parentWatch;
        }
    }

    // Lists the folder. At start it only learns what is there; later, it
    // reports what changed unseen: known files gone, and files new or still
    // marked as being written (their close may be among the lost events), as
    // far as they are complete now.
    void look(std::size_t index, bool report) {
        Folder& folder = folders[index];
        std::set<std::string> listed;
        std::error_code ec;
        std::filesystem::directory_iterator it(folder.path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (counts(name))
                listed.insert(std::move(name));
        }
        if (!report) {
            folder.known = std::move(listed);
            return;
        }
        std::vector<std::string> gone;
        for (const auto& name : folder.known)
            if (!listed.contains(name))
                gone.push_back(name);
        for (const auto& name : gone)
            reportDeleted(index, name);
        for (const auto& name : listed)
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

    void inFolder(std::size_t index, std::uint32_t mask, const std::string& name) {
        Folder& folder = folders[index];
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
            forget(index, name);
            reportDeleted(index, name);
        } else if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
            forget(index, name);
            reportAdded(index, name);
        } else if (mask & IN_OPEN) {
            if (folder.created.erase(name))
                folder.writing.insert(name);
        } else if (mask & IN_CREATE) {
            struct stat entry {};
            if (lstat(join(folder, name).c_str(), &entry) != 0)
                return;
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

    void inParent(std::size_t index, std::uint32_t mask, const std::string& name) {
        if (name.empty() ? (mask & folderGone) != 0
                         : (mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO)) && name == folders[index].awaited)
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

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            overflowed = true;
            return;
        }
        auto it = watches.find(event.wd);
        if (it == watches.end())
            return;
        const Roles roles = it->second;  // a handler may change the roles
        const std::string name = event.len ? event.name : "";
        for (std::size_t index : roles.folders)
            if (folders[index].watch == event.wd)
                inFolder(index, event.mask, name);
        for (std::size_t index : roles.parents)
            if (folders[index].parentWatch == event.wd)
                inParent(index, event.mask, name);
        for (const auto& [index, link] : roles.links)
            if (folders[index].linkWatches.contains(link) && folders[index].linkWatches.at(link) == event.wd)
                inLink(index, link, event.mask);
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

    void run() {
        while (!stopping) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, settle()) < 0) {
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
        }
    }
};

Watcher::Watcher(std::vector<std::string> paths, std::set<std::string> extensions, Callback onAdd, Callback onDelete)
    : impl_(std::make_unique<Impl>()) {
    // A folder given twice is one folder.
    std::set<std::string> seen;
    for (auto& path : paths)
        if (seen.insert(path).second)
            impl_->folders.emplace_back().path = std::move(path);
    impl_->extensions = std::move(extensions);
    impl_->onAdd = std::move(onAdd);
    impl_->onDelete = std::move(onDelete);
    impl_->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Watcher::~Watcher() {
    stop();
}

void Watcher::start() {
    if (impl_->started || impl_->stopping || impl_->inotifyFd < 0 || impl_->wakeFd < 0)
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
