#pragma once
// Tesseract's OpenMP thread limit, which only the environment a process starts
// with can set: libgomp reads OMP_THREAD_LIMIT when it loads, before main
// runs, and would otherwise start four threads per image for no gain.

namespace kaviplex::OpenMP {

// With OMP_THREAD_LIMIT already set, returns true at once. Else sets it to 1
// and starts this program again with the same arguments, so that the call
// does not return; when the program cannot start itself again it returns
// false with errno saying why, the limit set for children but not in effect.
// Call it first thing in main, with main's argv.
bool limitToOneThread(char** argv);

}  // namespace kaviplex::OpenMP
