// Kaviplex, the tray program.
#include "App.h"
#include "OpenMP.h"

int main(int argc, char** argv) {
    // When the program cannot start itself again it goes on as it is.
    kaviplex::OpenMP::limitToOneThread(argv);
    return kaviplex::KaviplexApp::main(argc, argv);
}
