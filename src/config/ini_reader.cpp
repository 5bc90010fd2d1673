#include "config/readers.h"

// This syntax is not supported yet: fail clearly rather than read it wrongly.
Result<Node> parseIni(std::string_view) {
  return Error::make("ini configuration files are not supported yet");
}
