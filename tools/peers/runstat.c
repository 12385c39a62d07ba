// Runs one command and reports its wall time and peak resident set size, so that the
// comparison measures every program the same way. Usage:
//   runstat STATFILE COMMAND [ARGS...]
// The command inherits standard input and output. STATFILE receives one line
// "WALL_SECONDS MAXRSS_KIB EXIT_STATUS"; the exit status is 128 + N when signal N ended it.
// runstat itself exits with the command's status.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s STATFILE COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  double start = seconds_now();
  pid_t pid = fork();
  if (pid < 0) {
    perror("runstat: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror("runstat: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("runstat: wait4");
    return 2;
  }
  double wall = seconds_now() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* stat = fopen(argv[1], "w");
  if (stat == NULL) {
    perror("runstat: statfile");
    return 2;
  }
  // Linux reports ru_maxrss in KiB.
  fprintf(stat, "%.3f %ld %d\n", wall, usage.ru_maxrss, code);
  if (fclose(stat) != 0) return 2;
  return code;
}
