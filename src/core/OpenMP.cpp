#include "OpenMP.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace kaviplex::OpenMP {

bool limitToOneThread(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT"))
        return true;
    setenv("OMP_THREAD_LIMIT", "1", 1);
    // The real path, not /proc/self/exe: the process takes its name from the
    // file it runs, and would show as "exe".
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        program[length] = '\0';
        execv(program, argv);
    }
    execv("/proc/self/exe", argv);  // the file was replaced or removed since
    return false;
}

}  // namespace kaviplex::OpenMP
