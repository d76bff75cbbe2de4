#include "Paths.h"

#include "Log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace kaviplex::Paths {

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return result->pw_dir;
    return "/";
}

namespace {

// The folder an XDG base-directory variable names, else `inHome` in the home folder.
std::string baseDirectory(const char* variable, const char* inHome) {
    // The base-directory rules ignore a relative path.
    if (const char* folder = std::getenv(variable); folder && folder[0] == '/')
        return folder;
    std::string home = homeDirectory();
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? "" : home) + inHome;
}

}  // namespace

std::string dataDirectory() {
    return baseDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string configDirectory() {
    return baseDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string kaviplexDirectory() {
    return dataDirectory() + "/Kaviplex";
}

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (trimmed == "/")
        return "/";
    auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string pathExtension(const std::string& path) {
    std::string name = lastPathComponent(path);
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return "";
    return name.substr(dot + 1);
}

namespace {

// mkostemp replaces the six X with letters and digits.
constexpr std::string_view temporarySuffix = "XXXXXX";

std::string temporaryPrefix(const std::string& path) {
    return "." + lastPathComponent(path) + ".";
}

// Takes group and other permissions away, leaving the owner's as they are;
// true when there were any.
bool tighten(const std::string& path) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || (entry.st_mode & 077) == 0)
        return false;
    if (!S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode))
        return false;  // a link's own mode means nothing
    return chmod(path.c_str(), entry.st_mode & 07700) == 0;
}

// What an earlier build left readable by others in the Kaviplex folder.
void tightenDataDirectory() {
    const std::string root = kaviplexDirectory();
    int changed = tighten(root) ? 1 : 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        changed += tighten(it->path().string()) ? 1 : 0;
    if (changed > 0)
        Log::notice("Store", "Made " + std::to_string(changed) + " file(s) and folder(s) in " + root +
                                 " private to their owner; an earlier version left them readable by others");
}

[[noreturn]] void throwFileError(const char* what, const std::string& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Like rename(), but fails with EEXIST instead of replacing `to`.
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system without the flag (some network ones): look, then rename.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Renames `from` + each suffix to `to` + the same suffix, the first name
// always and the others where they exist; 0 when all were renamed, else the
// errno of the rename that failed, after those before it were undone.
int renameAll(const std::string& from, const std::string& to, const std::vector<std::string>& suffixes) {
    std::vector<std::string> done;
    const auto undo = [&] {
        const int error = errno;
        for (const std::string& suffix : done)
            renameWithoutReplacing(to + suffix, from + suffix);
        return error;
    };
    if (!renameWithoutReplacing(from, to))
        return undo();
    done.emplace_back();
    for (const std::string& suffix : suffixes) {
        if (!exists(from + suffix))
            continue;
        if (!renameWithoutReplacing(from + suffix, to + suffix))
            return undo();
        done.push_back(suffix);
    }
    return 0;
}

}  // namespace

bool makePrivate(const std::string& path) {
    return tighten(path);
}

void createPrivateDirectory(const std::string& folder) {
    std::error_code ec;
    if (!std::filesystem::create_directories(folder, ec) && ec)
        throw std::filesystem::filesystem_error("cannot create the folder", folder, ec);
    tighten(folder);
    static std::once_flag tightened;
    std::call_once(tightened, tightenDataDirectory);
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    std::string temporary = folder + "/" + temporaryPrefix(path) + std::string(temporarySuffix);
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throwFileError("cannot create a temporary file", temporary, errno);
    auto fail = [&](const char* what) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        unlink(temporary.c_str());
        throwFileError(what, path, error);
    };

    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot write the file");
        written += static_cast<std::size_t>(n);
    }
    if (fchmod(fd, 0600) != 0 || fsync(fd) != 0)
        fail("cannot write the file");
    int closed = close(fd);
    fd = -1;
    if (closed != 0)
        fail("cannot write the file");
    if (rename(temporary.c_str(), path.c_str()) != 0)
        fail("cannot replace the file");

    // The rename itself reaches the disk with the folder's entry; the new
    // file is in place already, so a failure here is no failed save.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

void removeStaleTemporaryFiles(const std::string& path, std::chrono::seconds minimumAge) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::string prefix = temporaryPrefix(path);
    const auto isTemporaryName = [&](const std::string& name) {
        return name.size() == prefix.size() + temporarySuffix.size() && name.starts_with(prefix) &&
               std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                           [](unsigned char c) { return std::isalnum(c); });
    };
    const auto cutoff = std::chrono::system_clock::now() - minimumAge;

    std::error_code error;  // a folder that cannot be listed has nothing to remove
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (!isTemporaryName(name) || lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (modified < cutoff)
            unlink(entry.path().c_str());  // one that cannot go waits for the next start
    }
}

std::string keepAside(const std::string& path, const std::vector<std::string>& suffixes) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", gmtime_r(&now, &utc));
    const std::string base = path + ".damaged-" + stamp;
    for (int n = 1; n <= 100; ++n) {
        std::string copy = n == 1 ? base : base + "-" + std::to_string(n);
        const int error = renameAll(path, copy, suffixes);
        if (error == 0) {
            std::vector<std::string> names{copy};
            for (const std::string& suffix : suffixes)
                names.push_back(copy + suffix);
            for (const std::string& name : names) {
                struct stat st {};
                if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    chmod(name.c_str(), 0600);  // fails only for another user's file, which keeps its mode
            }
            return copy;
        }
        if (error != EEXIST)
            throwFileError("cannot keep the file aside", path, error);
    }
    throwFileError("cannot keep the file aside", path, EEXIST);
}

void putBack(const std::string& copy, const std::string& path, const std::vector<std::string>& suffixes) {
    if (const int error = renameAll(copy, path, suffixes); error != 0)
        throwFileError("cannot put the file back", copy, error);
}

}  // namespace kaviplex::Paths
