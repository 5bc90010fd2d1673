#include "web/run_mode.h"

namespace {
RunMode currentMode = RunMode::Debug;
}

void setRunMode(RunMode mode) {
  currentMode = mode;
}
bool debugMode() {
  return currentMode == RunMode::Debug;
}
