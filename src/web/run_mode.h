// The router's run mode: debug or release. Start-up sets it once, before the
// router exists; afterwards it is only read, from any thread.
#pragma once

namespace web {

enum class RunMode { Debug, Release };

void setRunMode(RunMode mode);
bool debugMode();

}  // namespace web
