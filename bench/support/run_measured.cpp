// Runs a command to its end and writes its peak resident size (KiB) to a file:
//   run_measured OUTPUT PROGRAM [ARGUMENT...]
// exits with the command's exit status (127 when it cannot be started, 128 + N when it is killed
// by signal N).
//
// A benchmark cannot read a child's peak from its own wait4: Linux carries the peak resident
// size across exec, so a child started from a large process reports at least that process's size
// (a benchmark program loading every library of the project holds over 100 MiB). This small
// program forks the command from its own few pages, so the peak it reads is the command's own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_measured OUTPUT PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 127;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    do
        waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
        return 127;
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0)
        return 126;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
