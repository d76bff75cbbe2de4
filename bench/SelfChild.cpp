/*
 * Runs this program's own file again in a child whose standard output goes into a pipe, reads that
 * pipe to its end, then waits and returns the text only when the child exited with 0.
 */
#include "SelfChild.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kaviplex::bench {

std::optional<std::string> outputOfSelf(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    // Built before the fork: the child only calls what is safe there.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child exits; without it the loop
    // never ends.
    close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

}  // namespace kaviplex::bench
