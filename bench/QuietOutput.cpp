/*
 * Redirects standard output to /dev/null for the object's lifetime through a duplicated
 * descriptor, restoring it on destruction.
 */
#include "QuietOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kaviplex::bench {

QuietOutput::QuietOutput() : saved_(dup(STDOUT_FILENO)) {
    // Flushing first lets already-buffered lines reach the real output before the redirect.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
}

QuietOutput::~QuietOutput() {
    // Pending lines are flushed into /dev/null before the saved descriptor returns.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

}  // namespace kaviplex::bench
