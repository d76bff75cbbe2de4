#pragma once
// What the indexer's tests share: images drawn with known text, a capture of
// standard output or standard error, and a fixture with a real store and
// indexer in a temporary home.
#include "Indexer.h"
#include "Sqlite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace kaviplex::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Draws text, black on white, in a font the recogniser reads well; each line
// of `text` 40 pixels below the one before.
inline void drawText(const std::string& path, const std::string& text) {
    const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    if (!convert({"-size", "1200x" + std::to_string(50 + 40 * lines), "xc:white", "-font", "DejaVu-Sans", "-pointsize",
                  "28", "-fill", "black", "-annotate", "+20+50", text, path}))
        throw std::runtime_error("convert could not draw " + path);
}

// Sends standard output or standard error into a file that can be read while
// the capture goes on, and restores it afterwards.
class OutputCapture {
public:
    explicit OutputCapture(int fd) : fd_(fd), file_(dir_ / "output") {
        std::fflush(nullptr);
        saved_ = dup(fd_);
        int target = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        dup2(target, fd_);
        close(target);
    }
    ~OutputCapture() {
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string text() const {
        std::fflush(nullptr);
        return readFile(file_);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
    // Waits, at most long enough to mean "never", until the output holds
    // `part` at least `times` times, or any of `parts`.
    bool waitFor(const std::string& part, int times = 1) const {
        return waitUntil([&](const std::string& all) { return count(all, part) >= times; });
    }
    bool waitForAny(const std::vector<std::string>& parts) const {
        return waitUntil([&](const std::string& all) {
            return std::any_of(parts.begin(), parts.end(), [&](auto& part) { return count(all, part) > 0; });
        });
    }

    // How often `part` stands in `all`.
    static int count(const std::string& all, const std::string& part) {
        int found = 0;
        for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1))
            ++found;
        return found;
    }

private:
    template <typename Done>
    bool waitUntil(Done done) const {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            if (done(text()))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    TempDir dir_;
    int fd_;
    int saved_ = -1;
    std::string file_;
};

// Tells when a reader has closed a file of a folder.
class FileReads {
public:
    explicit FileReads(const std::string& folder) : fd_(inotify_init1(IN_CLOEXEC)) {
        inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE);
    }
    ~FileReads() { close(fd_); }
    FileReads(const FileReads&) = delete;
    FileReads& operator=(const FileReads&) = delete;

    bool waitForRead(const std::string& name) const {
        alignas(inotify_event) char buffer[4096];
        pollfd ready{fd_, POLLIN, 0};
        while (poll(&ready, 1, 20000) == 1) {
            const ssize_t length = read(fd_, buffer, sizeof buffer);
            for (char* p = buffer; p < buffer + std::max<ssize_t>(length, 0);) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && name == event->name)
                    return true;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return false;
    }

private:
    int fd_;
};

class IndexerTest : public test::HomeTest {
protected:
    std::shared_ptr<Database> db_ = std::make_shared<Database>(std::nullopt);
    std::unique_ptr<Indexer> indexer_ = std::make_unique<Indexer>(db_);
    TempDir folder_;
    TempDir drawings_;

    template <typename T>
    T run(asio::awaitable<T> operation) {
        return asio::co_spawn(indexer_->executor(), std::move(operation), asio::use_future).get();
    }

    // A drawn image with `text`, moved into place whole.
    std::string addImage(const std::string& path, const std::string& text) {
        const std::string drawn = drawings_ / (std::to_string(drawingCount_++) + ".png");
        drawText(drawn, text);
        fs::create_directories(fs::path(path).parent_path());
        fs::rename(drawn, path);
        return path;
    }

    Screenshot record(const std::string& path) {
        auto screenshot = db_->screenshotByPath(path);
        if (!screenshot)
            throw std::runtime_error("no record for " + path);
        return *screenshot;
    }

    bool hasRecord(const std::string& path) { return db_->screenshotByPath(path).has_value(); }

    // A record stored directly, with a thumbnail file of its own when asked.
    Screenshot storeRecord(const std::string& path, const std::string& text, bool withThumbnail) {
        Screenshot screenshot;
        screenshot.id = "ID" + std::to_string(drawingCount_++);
        screenshot.path = path;
        screenshot.createdAt = Clock::now();
        screenshot.ocrText = text;
        if (withThumbnail) {
            screenshot.thumbnailPath = dataDir() + "/thumbnails/" + screenshot.id + ".jpg";
            writeFile(*screenshot.thumbnailPath, "jpeg");
        }
        db_->insert(screenshot);
        return screenshot;
    }

private:
    int drawingCount_ = 0;
};

}  // namespace kaviplex::test
