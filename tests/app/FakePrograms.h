#pragma once
// Programs of the test's own, alone on PATH while the helper lives, standing
// in for the desktop's: by default each writes its path and arguments into
// the file "launched" beside it.
#include "TestSupport.h"

#include <QThread>

#include <filesystem>
#include <string>

namespace kaviplex::test {

class FakePrograms {
public:
    void install(const std::string& name, const std::string& script = {}) {
        const std::string file = bin_ / name;
        writeFile(file, "#!/bin/sh\n" + (script.empty() ? "echo \"$0 $*\" > " + (bin_ / "launched") : script) + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    void remove(const std::string& name) { std::filesystem::remove(bin_ / name); }
    std::string path(const std::string& name) const { return bin_ / name; }

    // What a program wrote, once it has (within two seconds).
    std::string launched() const {
        for (int i = 0; i < 100 && !anyLaunched(); ++i)
            QThread::msleep(20);
        return readFile(bin_ / "launched");
    }
    bool anyLaunched() const { return std::filesystem::exists(bin_ / "launched"); }

private:
    TempDir bin_;
    ScopedEnv path_{"PATH", bin_.path().string()};
};

}  // namespace kaviplex::test
