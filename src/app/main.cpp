// Kaviplex, the tray program.
#include "App.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Tesseract's OpenMP reads its thread limit when it loads, before main
    // runs, and would otherwise start four threads per image for no gain:
    // set the limit and start the program once more with it. The real path,
    // not /proc/self/exe: the process takes its name from the file it runs,
    // and would show as "exe".
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        char program[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
        if (length > 0) {
            program[length] = '\0';
            execv(program, argv);
        }
        execv("/proc/self/exe", argv);  // the file was replaced or removed since
        // When the program cannot start itself again it goes on as it is.
    }
    return kaviplex::KaviplexApp::main(argc, argv);
}
