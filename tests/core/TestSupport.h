#pragma once
// Fixtures shared by the core tests: a temporary folder removed afterwards,
// and a home whose HOME and XDG_DATA_HOME point into it, so no test touches
// the real user's files; ImageMagick's convert for the images they draw.
#include "PixelBudget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kaviplex::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kaviplex-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the guard.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Sets the total of the process's pixel budget for the lifetime of the guard.
class ScopedBudget {
public:
    explicit ScopedBudget(std::int64_t total) : old_(PixelBudget::shared().total()) {
        PixelBudget::shared().setTotal(total);
    }
    ~ScopedBudget() { PixelBudget::shared().setTotal(old_); }
    ScopedBudget(const ScopedBudget&) = delete;
    ScopedBudget& operator=(const ScopedBudget&) = delete;

private:
    std::int64_t old_;
};

// Polls until `done` holds; false after a generous time, so that a fault
// fails the test instead of hanging it.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A test whose home and data folder are fresh temporary folders.
class HomeTest : public ::testing::Test {
protected:
    TempDir home_;
    ScopedEnv homeEnv_{"HOME", home_.path().string()};
    ScopedEnv dataEnv_{"XDG_DATA_HOME", (home_.path() / ".local/share").string()};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};

    std::string dataDir() const { return (home_.path() / ".local/share/Kaviplex").string(); }
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `steps` in a child process, as another program on the same files
// would. The child's failed expectations are printed there; true when every
// one held.
inline bool inAnotherProcess(const std::function<void()>& steps) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        steps();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `steps` in a child process as the user nobody when the tests run as
// root, which ignores file modes, else as the user the tests run as; true
// when every expectation there held. The folders `steps` uses must be open
// to nobody.
inline bool runAsNobody(const std::function<void()>& steps) {
    const bool root = geteuid() == 0;
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    if (root && (!nobody || !nogroup)) {
        ADD_FAILURE() << "no user nobody and group nogroup to run as";
        return false;
    }
    return inAnotherProcess([&] {
        if (root && (setgroups(0, nullptr) != 0 || setresgid(nogroup->gr_gid, nogroup->gr_gid, nogroup->gr_gid) != 0 ||
                     setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0))
            _exit(2);
        steps();
    });
}

// Sets one of the inotify limits of the user namespace the process is in
// ("max_inotify_watches", "max_inotify_instances"); true when it took.
inline bool setInotifyLimit(const std::string& limit, long value) {
    std::ofstream out("/proc/sys/user/" + limit);
    out << value << std::flush;
    return out.good();
}

// Runs `steps` in a child process, in a user namespace of its own (the user
// mapped to its root there) whose inotify limits are `watches` and
// `instances`; the machine's own limits stay as they are. Watches and
// instances made in the child count against these limits and the machine's.
// Nothing when this machine does not allow such a namespace; else true when
// every expectation of the child held.
inline std::optional<bool> runWithInotifyLimits(long watches, long instances, const std::function<void()>& steps) {
    constexpr int notAllowed = 77;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        auto write = [](const std::string& file, const std::string& text) {
            std::ofstream out(file);
            out << text << std::flush;
            return out.good();
        };
        if (unshare(CLONE_NEWUSER) != 0 || !write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            !setInotifyLimit("max_inotify_watches", watches) || !setInotifyLimit("max_inotify_instances", instances))
            _exit(notAllowed);
        steps();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == notAllowed)
        return std::nullopt;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs ImageMagick's convert with the given arguments; true when it succeeded.
inline bool convert(std::vector<std::string> args) {
    args.insert(args.begin(), "convert");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, "convert", nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Log records land on standard error where no journal listens.
inline bool logsToStandardError() {
    struct stat st {};
    return stat("/run/systemd/journal/socket", &st) != 0;
}

// How often `part` occurs in `text`, overlaps included.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace kaviplex::test
