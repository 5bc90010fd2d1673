/*
 * Keeps the run mode in one unsynchronised global that starts as Debug.
 */
#include "web/run_mode.h"

namespace web {

namespace {
RunMode currentMode = RunMode::Debug;
}

void setRunMode(RunMode mode) {
  currentMode = mode;
}
bool debugMode() {
  return currentMode == RunMode::Debug;
}

}  // namespace web
