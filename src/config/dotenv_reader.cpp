#include "config/readers.h"

// This syntax is not supported yet: fail clearly rather than read it wrongly.
Result<Node> parseDotenv(std::string_view) {
  return Error::make("dotenv configuration files are not supported yet");
}
