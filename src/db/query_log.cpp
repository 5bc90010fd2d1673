/*
 * Each entry is built as one string and handed over in a single write. traceStatement first
 * decides whether a statement deserves an entry, then fills in its argument, lays out the text and
 * passes it to writeEntry; logOpenFailure ends the same way with its own layout. The text builders
 * read no clock, so their result depends on their arguments alone; the time stamp is added in
 * writeEntry.
 */
#include "db/query_log.h"

#include <fmt/format.h>

#include "base/console.h"
#include "base/decimal.h"
#include "base/local_time.h"
#include "base/quote.h"

namespace db {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kBlueBold = "\x1b[34;1m";
constexpr std::string_view kMagentaBold = "\x1b[35;1m";
constexpr std::string_view kRedBold = "\x1b[31;1m";

// The two statement entries share one layout in different colours.
struct EntryColors {
  // Listed in the order statementText writes them. The tables below are filled by position, so
  // reordering the members would shift the colours without a compile error.
  std::string_view location, headline, time, rows, sql, end;
};
// The SQL of an error entry follows a reset, so nothing is left to undo at the end; a slow entry
// colours its SQL and has to reset after it.
constexpr EntryColors kErrorColors{kRedBold, kMagentaBold, kYellow, kBlueBold, kReset, ""};
constexpr EntryColors kSlowColors{kGreen, kYellow, kRedBold, kYellow, kMagenta, kReset};

std::string locationText(std::source_location where) {
  return fmt::format("{}:{}", where.file_name(), where.line());
}

std::string millis(std::chrono::nanoseconds elapsed) {
  return fmt::format("{:.3f}", static_cast<double>(elapsed.count()) / 1e6);
}

void writeEntry(std::string_view text) {
  std::string entry = "\r\n";
  base::appendLogStamp(entry, std::chrono::system_clock::now());
  entry += ' ';
  entry += text;
  // back() is valid even for an empty text, as the CR LF and a space are already there.
  if (entry.back() != '\n') entry += '\n';
  base::writeStdout(entry);
}

}  // namespace

std::string openFailureText(std::string_view location, const base::Error& error) {
  std::string t;
  t += kMagenta;
  t += location;
  t += '\n';
  t += kReset;
  t += kRed;
  t += "[error] ";
  t += kReset;
  t += "failed to initialize database, got error ";
  t += error.text();
  return t;
}

std::string statementText(std::string_view location, std::chrono::nanoseconds elapsed, int64_t rows,
                          const base::Error& error, std::string_view sqlShown) {
  const bool failed = !error.ok();
  // The same test as in traceStatement, kept here because this function can be called directly.
  // Exactly 200 ms counts as in time.
  if (!failed && elapsed <= kSlowStatement) return {};
  const EntryColors& colors = failed ? kErrorColors : kSlowColors;
  std::string t;
  t += colors.location;
  t += location;
  t += ' ';
  t += colors.headline;
  t += failed ? error.text() : fmt::format("SLOW SQL >= {}ms", kSlowStatement.count());
  t += '\n';
  t += kReset;
  t += colors.time;
  t += '[' + millis(elapsed) + "ms] ";
  t += colors.rows;
  t += "[rows:";
  base::appendDecimal(t, rows);
  t += ']';
  t += colors.sql;
  t += ' ';
  t += sqlShown;
  t += colors.end;
  return t;
}

void logOpenFailure(const base::Error& error, std::source_location where) {
  writeEntry(openFailureText(locationText(where), error));
}

void traceStatement(std::source_location where, std::chrono::nanoseconds elapsed, int64_t rows,
                    const base::Error& error, std::string_view sql,
                    std::optional<std::string_view> arg) {
  // Most statements succeed in time: nothing is built for them.
  if (error.ok() && elapsed <= kSlowStatement) return;
  std::string shown = arg ? sqlAsShown(sql, {*arg}) : std::string(sql);
  writeEntry(statementText(locationText(where), elapsed, rows, error, shown));
}

std::string sqlAsShown(std::string_view sql, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (char c : sql) {
    // Once the arguments run out, any further "?" is copied as it stands.
    if (c != '?' || arg == args.end()) {
      out += c;
      continue;
    }
    std::string quotedArg;
    for (char a : *arg) {
      // Quotes get their backslash before the console escaping, and the two results are joined
      // only afterwards, so the quotes around the argument stay bare.
      if (a == '\'') quotedArg += '\\';
      quotedArg += a;
    }
    out += '\'';
    base::appendConsoleSafe(out, quotedArg);
    out += '\'';
    ++arg;
  }
  return out;
}

}  // namespace db
