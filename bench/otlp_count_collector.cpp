// The trace benchmark's collector as a process of its own, standing in for one on another
// machine: `otlp_count_collector CPU` runs on that CPU only, listens on a loopback port the
// kernel gives it, counts the spans it is sent, and on SIGTERM prints "spans N" and ends.

#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "otlp_collector.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: otlp_count_collector CPU\n");
    return 2;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(std::atoi(argv[1]), &cpus);
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
    std::perror("sched_setaffinity");
    return 1;
  }
  // Blocked before the collector's threads start, so that they inherit the mask.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const orvane::testing::OtlpCollector collector(orvane::testing::OtlpCollector::Behaviour::Count);
  int signal_number = 0;
  sigwait(&term, &signal_number);
  std::printf("spans %zu\n", collector.span_count());
  std::fflush(stdout);
  return 0;
}
