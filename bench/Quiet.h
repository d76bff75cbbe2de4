#pragma once
// What the benchmarks that scan share: standard output goes to /dev/null
// while an indexer prints its lines, and comes back afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kaviplex::bench {

class Quiet {
public:
    Quiet() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_;
};

}  // namespace kaviplex::bench
