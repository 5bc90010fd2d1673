/*
 * Splits an address at its last colon and reads ports, reporting a bad address as an Error that
 * quotes it. Brackets are handled first, since they decide which colons belong to the host; stray
 * brackets are looked for last.
 */
#include "base/host_port.h"

namespace base {

namespace {

// An empty address is not named: the reason stands alone.
Error addressError(std::string_view addr, std::string_view reason) {
  if (addr.empty()) return Error::make(std::string(reason));
  std::string text = "address ";
  text += addr;
  text += ": ";
  text += reason;
  return Error::make(std::move(text));
}

}  // namespace

std::optional<uint16_t> parsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value never passes 655359 and cannot wrap, however long the text
    // is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

Result<HostPort> splitHostPort(std::string_view hp) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return addressError(hp, kMissingPort);
  std::string_view host;
  size_t j = 0, k = 0;
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return addressError(hp, "missing ']' in address");
    if (end + 1 == hp.size()) return addressError(hp, kMissingPort);
    // The colon after ']' must be the last one: in "[::1]:80" end is 4 and i is 5. Otherwise the
    // character after ']' decides the reason.
    if (end + 1 != i) {
      return addressError(hp, hp[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return addressError(hp, kTooManyColons);
  }
  // j and k step past the brackets already matched, so "[a]:8]0" still fails on its second ']'.
  if (hp.substr(j).find('[') != std::string_view::npos) {
    return addressError(hp, "unexpected '[' in address");
  }
  if (hp.substr(k).find(']') != std::string_view::npos) {
    return addressError(hp, "unexpected ']' in address");
  }
  return HostPort{std::string(host), std::string(hp.substr(i + 1))};
}

}  // namespace base
