// Kaviplex, the tray program.
#include "App.h"

#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Tesseract's OpenMP reads its thread limit when it loads, before main
    // runs, and would otherwise start four threads per image for no gain:
    // set the limit and start the program once more with it.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
        // When the program cannot start itself again it goes on as it is.
    }
    return kaviplex::KaviplexApp::main(argc, argv);
}
