/*
 * Builds the whole diagnostic line in memory, then hands it to base::writeStderr in one call.
 */
#include "db/client_log.h"

#include <chrono>
#include <string>

#include "base/console.h"
#include "base/decimal.h"
#include "base/local_time.h"

namespace db {

void writeClientLine(std::string_view message, std::source_location where) {
  std::string line = "[mysql] ";
  base::appendLogStamp(line, std::chrono::system_clock::now());
  line += ' ';
  std::string_view file = where.file_name();
  // The compiler may record a path: "src/db/connection.cpp" is cut to "connection.cpp", and a name
  // without a slash stays whole.
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  line += file;
  line += ':';
  base::appendDecimal(line, where.line());
  line += ": ";
  line += message;
  line += '\n';
  base::writeStderr(line);
}

}  // namespace db
