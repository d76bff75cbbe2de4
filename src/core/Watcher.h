#pragma once
// Watches folders for image files that appear in them or vanish from them
// (not in their subfolders) and reports each by path on its own thread.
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

    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaviplex
