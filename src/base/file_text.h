// Reads a whole file. Failures read as the operating system reports them:
// "open PATH: no such file or directory", or "read PATH: is a directory"
// when the open succeeded but reading did not.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

Result<std::string> readFileText(const std::string& path);

}  // namespace base
