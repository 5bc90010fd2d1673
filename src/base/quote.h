// The quoted form of a text, as the console shows it: double quotes around,
// \" and \\ inside, \a \b \f \n \r \t \v, \xHH for other control bytes, DEL
// and every byte that is not valid UTF-8, \uHHHH or \UHHHHHHHH for other
// non-printable characters. Printable means a letter, mark, number,
// punctuation, symbol or the ASCII space.
#pragma once

#include <string>
#include <string_view>

namespace base {

void appendQuoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// The same escaping without the quotes, and leaving '"' and '\' as they are:
// for request data shown inside a console line that is not itself quoted.
void appendConsoleSafe(std::string& out, std::string_view text);

bool isPrintableRune(char32_t rune);

}  // namespace base
