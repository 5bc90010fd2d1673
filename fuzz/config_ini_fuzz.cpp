/*
 * Runs arbitrary bytes through the INI parser under the shared reader checks.
 */
#include "config_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzConfigReader(config::parseIni, data, size);
}
