#include "GoneFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kaviplex {
namespace {

std::string parentFolder(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "/" : parent;
}

std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// True when `folder` is the root of a mounted file system: it lies on
// another device than its parent, or it is "/".
bool isMountPoint(const std::string& folder, const struct stat& own) {
    struct stat parent {};
    if (folder == "/" || stat((folder + "/..").c_str(), &parent) != 0)
        return true;
    return parent.st_dev != own.st_dev || parent.st_ino == own.st_ino;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

GoneFiles::Finding outOfReach(std::string reason) {
    return {GoneFiles::Verdict::outOfReach, std::move(reason), {}};
}

}  // namespace

void GoneFiles::observe(const std::string& folder) {
    struct stat own {};
    if (stat(folder.c_str(), &own) == 0 && S_ISDIR(own.st_mode) && isMountPoint(folder, own))
        mountPoints_.insert(folder);
}

const GoneFiles::Folder& GoneFiles::folder(const std::string& path) {
    auto [at, inserted] = folders_.try_emplace(path);
    Folder& folder = at->second;
    if (!inserted)
        return folder;
    struct stat own {};
    if (stat(path.c_str(), &own) != 0) {
        folder.unreachable = std::string("the folder cannot be reached: ") + std::strerror(errno);
        return folder;
    }
    if (!S_ISDIR(own.st_mode)) {
        folder.unreachable = "the folder is no folder any more";
        return folder;
    }
    folder.mountedNow = isMountPoint(path, own);
    folder.device = own.st_dev;
    // Listable, and whether it holds anything: the first entry tells both.
    // That the name is not there the lookup of the file has said already.
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    errno = 0;
    while (const dirent* entry = dir ? readdir(dir.get()) : nullptr) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            folder.empty = false;
            break;
        }
    }
    if (!dir || errno != 0)
        folder.unreachable = std::string("the folder cannot be listed: ") + std::strerror(errno);
    return folder;
}

GoneFiles::Finding GoneFiles::check(const std::string& path, bool emptyFolderIsOutOfReach,
                                    const std::string& watchedFolder) {
    struct stat entry {};
    if (stat(path.c_str(), &entry) == 0)
        return {};
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR)
        return outOfReach(std::strerror(error));
    if (lstat(path.c_str(), &entry) == 0)
        return outOfReach("the target of the link is missing");

    // Up from the file's folder to the deepest folder of the path that is
    // still there, never above the watched folder: that folder lacks the
    // name that went. A folder on the way that cannot be searched stops the
    // walk, and its own look says why.
    const std::string ownFolder = parentFolder(path);
    std::string folderPath = ownFolder, vanished = path;
    const std::string watched = withoutTrailingSlashes(watchedFolder);
    while (!watched.empty() && folderPath != watched && folderPath.starts_with(watched + "/") &&
           stat(folderPath.c_str(), &entry) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        vanished = folderPath;
        folderPath = parentFolder(folderPath);
    }

    const Folder& listed = folder(folderPath);
    if (!listed.unreachable.empty())
        return outOfReach(listed.unreachable);
    if (!listed.mountedNow && mountPoints_.contains(folderPath))
        return outOfReach("the drive mounted on the folder is not mounted any more");
    if (!listed.mountedNow && listed.empty && emptyFolderIsOutOfReach)
        return outOfReach("the folder is empty and may be a drive that is not mounted");
    // A subfolder gone from a drive mounted inside the watched folder may be
    // a drive of its own that left: only the watched folder's drive tells.
    if (folderPath != ownFolder && listed.device != folder(watched).device)
        return outOfReach("the folder " + vanished + " is missing on a drive mounted inside the watched folder");
    return {Verdict::gone, {}, vanished};
}

}  // namespace kaviplex
