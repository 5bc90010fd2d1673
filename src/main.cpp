// endpoints-api: the start-up sequence, and nothing else.
#include <csignal>
#include <string>

#include "base/console.h"
#include "base/local_time.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  settleLocalZone();
  (void)argc;
  (void)argv;
  fatal("start-up is not built yet");
}
