// The query log on standard output: a failure to open the database, a
// statement that ended with an error, a statement slower than 200 ms.
// Fixed settings, colours always on. Each entry is one write, so entries of
// concurrent statements never mix. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.h"

namespace db {

inline constexpr std::chrono::milliseconds kSlowStatement{200};

// Writes the open-failure entry naming the caller's line.
void logOpenFailure(const base::Error& error, std::source_location where);

// After every statement: an error entry when it failed (record not found
// included), a slow entry when it took longer than the threshold, else
// nothing. arg fills the statement's one "?", when it has one.
void traceStatement(std::source_location where, std::chrono::nanoseconds elapsed, int64_t rows,
                    const base::Error& error, std::string_view sql,
                    std::optional<std::string_view> arg);

// The statement as the log shows it: each "?" in turn replaced by its
// argument in single quotes, a backslash before each quote inside, and
// anything a console must not receive raw escaped.
std::string sqlAsShown(std::string_view sql, std::initializer_list<std::string_view> args);

// Entry texts, before the leading CR LF and time stamp; empty when a
// statement writes nothing.
std::string openFailureText(std::string_view location, const base::Error& error);
std::string statementText(std::string_view location, std::chrono::nanoseconds elapsed, int64_t rows,
                          const base::Error& error, std::string_view sqlShown);

}  // namespace db
