#include "Watcher.h"

#include "Paths.h"
#include "Text.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <utility>

namespace kaviplex {
namespace {

// Entry changes that make the watcher look at its folders again. A file is
// taken as added only once its writer has closed it (IN_CLOSE_WRITE) or when
// it was moved in whole (IN_MOVED_TO); IN_CREATE of a new file being written
// only marks it as unfinished.
constexpr std::uint32_t watchMask =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

bool isHidden(const std::string& path) {
    return Paths::lastPathComponent(path).starts_with('.');
}

}  // namespace

struct Watcher::Impl {
    std::vector<std::string> paths;
    std::set<std::string> extensions;
    Callback onAdd;
    Callback onDelete;

    int inotifyFd = -1;
    int wakeFd = -1;
    std::vector<int> folderWatch;  // the watch of each entry of `paths`, -1 when it has none

    // Files created in a watched folder whose writer has not closed them yet,
    // by watch and name. Listings leave them out until they are complete.
    std::set<std::pair<int, std::string>> unfinished;
    std::set<std::string> snapshot;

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

    bool isImage(const std::string& name) const {
        return extensions.contains(Text::lowercased(Paths::pathExtension(name)));
    }

    // The image files directly inside every folder, without unfinished ones.
    std::set<std::string> existingFiles() const {
        std::set<std::string> files;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::error_code ec;
            std::filesystem::directory_iterator it(paths[i], ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (!isImage(name) || unfinished.contains({folderWatch[i], name}))
                    continue;
                files.insert((std::filesystem::path(paths[i]) / name).string());
            }
        }
        return files;
    }

    // A new regular file with a single name has a writer still to close it;
    // a link made to a file, symbolic or hard, is complete as it appears.
    bool isBeingWritten(int watch, const std::string& name) const {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (folderWatch[i] != watch)
                continue;
            struct stat entry {};
            return lstat((paths[i] + "/" + name).c_str(), &entry) != 0 || (S_ISREG(entry.st_mode) && entry.st_nlink == 1);
        }
        return true;
    }

    // Reads every queued event; true when one of them changed the entries of
    // a watched folder.
    bool readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        bool changed = false;
        for (;;) {
            ssize_t length = read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno == EINTR)
                    continue;
                return changed;
            }
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                changed = true;
                if (event->len == 0)
                    continue;  // the folder itself, or a lost-events notice
                std::pair<int, std::string> key{event->wd, event->name};
                if ((event->mask & IN_CREATE) && !(event->mask & IN_ISDIR) && isBeingWritten(event->wd, event->name))
                    unfinished.insert(std::move(key));
                else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE))
                    unfinished.erase(key);
            }
        }
    }

    void deliver() {
        std::set<std::string> current = existingFiles();
        std::vector<std::string> added, deleted;
        for (const auto& path : current)
            if (!snapshot.contains(path))
                added.push_back(path);
        for (const auto& path : snapshot)
            if (!current.contains(path))
                deleted.push_back(path);
        snapshot = std::move(current);
        report(added, onAdd);
        report(deleted, onDelete);
    }

    void report(const std::vector<std::string>& list, const Callback& callback) {
        for (const auto& path : list) {
            if (stopping || isHidden(path))
                continue;
            try {
                callback(path);
            } catch (...) {
                // A callback's failure is its own; the watcher goes on.
            }
        }
    }

    void run() {
        while (!stopping) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents || stopping)
                return;
            if (fds[0].revents & POLLIN) {
                if (readEvents())
                    deliver();
            } else if (fds[0].revents) {
                return;
            }
        }
    }
};

Watcher::Watcher(std::vector<std::string> paths, std::set<std::string> extensions, Callback onAdd, Callback onDelete)
    : impl_(std::make_unique<Impl>()) {
    impl_->paths = std::move(paths);
    impl_->extensions = std::move(extensions);
    impl_->onAdd = std::move(onAdd);
    impl_->onDelete = std::move(onDelete);
    impl_->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Every folder of the list gets its own watch. A folder that cannot be
    // watched (missing, no access) is still listed at every look.
    for (const auto& folder : impl_->paths)
        impl_->folderWatch.push_back(impl_->inotifyFd >= 0 ? inotify_add_watch(impl_->inotifyFd, folder.c_str(), watchMask) : -1);
}

Watcher::~Watcher() {
    stop();
}

void Watcher::start() {
    if (impl_->started || impl_->stopping)
        return;
    impl_->started = true;
    // Events queued since construction only tell which files are unfinished.
    if (impl_->inotifyFd >= 0)
        impl_->readEvents();
    impl_->snapshot = impl_->existingFiles();
    if (impl_->inotifyFd >= 0 && impl_->wakeFd >= 0)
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
