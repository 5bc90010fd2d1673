/*
 * A blocking HTTP client for tests that sends bytes exactly as given, so a test can send partial
 * or odd requests. Input collects in buffer_: fill() waits for the socket and appends what
 * arrives, and readResponse() cuts one response off the front. Bytes beyond that response stay for
 * the next call, so responses that arrive together can be read one by one. A closed client has fd_
 * at -1, which the socket methods check before they touch the descriptor.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <thread>

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char can hold, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Takes numeric IPv4 or IPv6 addresses only, with no name lookup. Returns -1 on any failure, and
// otherwise a descriptor the caller must close.
int connectTo(uint16_t port, std::string_view host, int receiveBuffer) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  std::string h(host);
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, h.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, h.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    return -1;
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before the connection, so the window the peer sees is this small.
  if (receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  // Small writes go out at once instead of waiting for earlier ones to be acknowledged.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return {};
}

int HttpResponse::headerCount(std::string_view name) const {
  int count = 0;
  for (const auto& [n, v] : headers) count += equalFold(n, name) ? 1 : 0;
  return count;
}

std::string HttpResponse::headWithoutDate() const {
  std::string head = raw.substr(0, raw.find("\r\n\r\n") + 4);
  // A fixed text in place of the date lets heads from different moments compare equal. A date in
  // another format is left alone, so it shows up in the comparison.
  static const std::regex date(
      "\r\nDate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
  return std::regex_replace(head, date, "\r\nDate: *\r\n");
}

HttpClient::HttpClient(uint16_t port, std::string_view host, std::chrono::milliseconds timeout,
                       int receiveBuffer)
    : fd_(connectTo(port, host, receiveBuffer)), timeout_(timeout) {}

HttpClient::~HttpClient() {
  close();
}

void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  fd_ = -1;
}

void HttpClient::reset() {
  if (fd_ >= 0) {
    // Lingering for zero seconds makes close() drop unsent data and send a reset instead of an
    // orderly end.
    linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  close();
}

bool HttpClient::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // The kernel may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns a
    // write to a closed connection into an error instead of a SIGPIPE that would kill the test
    // program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return bytes.empty();
}

bool HttpClient::sendUrgent(char byte) {
  return fd_ >= 0 && ::send(fd_, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

void HttpClient::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool HttpClient::fill() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // The timeout covers one wait, not a whole response, so a slow but steady sender can take longer
  // in total.
  int rc = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (rc <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

HttpResponse HttpClient::readResponse(bool head) {
  HttpResponse r;
  size_t headEnd;
  // Searching the whole buffer again after each read finds a blank line that was split between two
  // reads.
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      r.raw = std::move(buffer_);
      buffer_.clear();
      return r;
    }
  }
  // Keeps the last header's line end, so every line the loop below looks for is terminated. With
  // "HTTP/1.1 200 OK", "A: b" and the blank line, headEnd is 21, the text is 23 bytes, and pos
  // goes from 17 to 23 and stops.
  std::string headText = buffer_.substr(0, headEnd + 2);
  size_t pos = headText.find("\r\n");
  r.statusLine = headText.substr(0, pos);
  // "HTTP/1.1 " is 9 characters, so three status digits need a line of at least 12.
  if (r.statusLine.size() >= 12) r.status = std::atoi(r.statusLine.c_str() + 9);
  pos += 2;
  while (pos < headText.size()) {
    size_t end = headText.find("\r\n", pos);
    std::string line = headText.substr(pos, end - pos);
    size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  size_t consumed = headEnd + 4;
  // These responses end at the head, whatever Content-Length says. Waiting for a body would only
  // run into the timeout.
  bool noBody = head || r.status / 100 == 1 || r.status == 204 || r.status == 304;
  r.chunked = equalFold(r.header("Transfer-Encoding"), "chunked");
  std::string lengthText = r.header("Content-Length");
  if (noBody) {
    r.complete = true;
  } else if (r.chunked) {
    for (;;) {
      size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n", consumed)) == std::string::npos) {
        if (!fill()) break;
      }
      if (lineEnd == std::string::npos) break;
      // The size is hexadecimal: 1a means 26 bytes.
      size_t size = std::stoul(buffer_.substr(consumed, lineEnd - consumed), nullptr, 16);
      size_t dataStart = lineEnd + 2;
      while (buffer_.size() < dataStart + size + 2 && fill()) {
      }
      // A chunk cut short is not consumed: body and raw end with the last whole chunk. For "5",
      // "hello" and their line ends, 10 bytes must be there: 3 up to the data, 5 of data, 2 after
      // it.
      if (buffer_.size() < dataStart + size + 2) break;
      if (size == 0) {  // no trailers are sent
        consumed = dataStart + 2;
        r.complete = true;
        break;
      }
      r.body += buffer_.substr(dataStart, size);
      consumed = dataStart + size + 2;
    }
  } else if (!lengthText.empty()) {
    size_t length = std::stoul(lengthText);
    while (buffer_.size() < consumed + length && fill()) {
    }
    // A short body is still returned, with complete left false.
    r.complete = buffer_.size() >= consumed + length;
    r.body = buffer_.substr(consumed, length);
    consumed = std::min(buffer_.size(), consumed + length);
  } else {
    // With neither framing header the body runs to the end of the stream.
    while (fill()) {
    }
    r.body = buffer_.substr(consumed);
    consumed = buffer_.size();
    r.complete = true;
  }
  consumed = std::min(consumed, buffer_.size());
  r.raw = buffer_.substr(0, consumed);
  buffer_.erase(0, consumed);
  return r;
}

HttpResponse HttpClient::roundTrip(std::string_view request, bool head) {
  if (!send(request)) return HttpResponse{};
  return readResponse(head);
}

// Starts with what earlier reads left in buffer_. The flag is false when a wait brings nothing
// within the timeout, and the bytes so far are returned either way.
std::pair<std::string, bool> HttpClient::readUntilClose() {
  for (;;) {
    if (fd_ < 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) {
      std::string got = std::move(buffer_);
      buffer_.clear();
      return {got, false};
    }
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;  // EOF, or a reset: the server ended the connection
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  std::string got = std::move(buffer_);
  buffer_.clear();
  return {got, true};
}

bool waitUntilListening(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each probe is a real connection, closed without a request, so the server sees one such
    // client.
    int fd = connectTo(port, "127.0.0.1", 0);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
