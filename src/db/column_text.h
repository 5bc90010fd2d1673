// How a column value becomes the text of a record field: text as it is,
// integers in decimal, DATE/DATETIME/TIMESTAMP (values in the local zone)
// in RFC 3339 with as many fraction digits as needed. Pure functions.
#pragma once

#include <mysql.h>

#include <optional>
#include <string>
#include <string_view>

namespace db {

bool isTimeColumn(enum_field_types type);

// A time value of the prepared-statement row format.
std::string timeText(const MYSQL_TIME& t);

// A time value of the text row format: "YYYY-MM-DD" or
// "YYYY-MM-DD HH:MM:SS[.ffffff]". nullopt when it is neither.
std::optional<std::string> timeTextFromRow(std::string_view text);

}  // namespace db
