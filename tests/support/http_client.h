// A raw-socket HTTP/1.x client for tests: sends exactly the bytes it is
// given and reads exactly what comes back, so framing, header order and
// connection handling can be asserted byte for byte.
//
// Every read waits at most the client's timeout (10 s by default) and then
// reports what it has, so a test never hangs on a silent server. Loopback
// only. Not thread-safe: one client per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ports.h"

struct HttpResponse {
  bool complete = false;   // a whole response was read
  std::string raw;         // every byte of this response as received
  std::string statusLine;  // without CRLF
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;                                          // decoded when chunked
  bool chunked = false;

  // First value of a header (name case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  int headerCount(std::string_view name) const;
  // The head with the Date value replaced by "*", for exact comparison.
  std::string headWithoutDate() const;
};

class HttpClient {
 public:
  // receiveBuffer: the socket's receive buffer in bytes (0: the system's),
  // small to make a server's sends wait for room.
  explicit HttpClient(uint16_t port, std::string_view host = "127.0.0.1",
                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      int receiveBuffer = 0);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Sends one byte as TCP urgent data (MSG_OOB): the receiver's stream
  // then has a mark, and a read stops short at it.
  bool sendUrgent(char byte);
  void shutdownWrite();
  void close();
  // Closes with a reset (RST) instead of an orderly FIN.
  void reset();

  // Reads one response. head: the request was HEAD, so no body follows.
  HttpResponse readResponse(bool head = false);
  // Sends a request and reads its response.
  HttpResponse roundTrip(std::string_view request, bool head = false);
  // Reads until the server closes the connection (or the timeout): the
  // bytes, and whether the close was seen.
  std::pair<std::string, bool> readUntilClose();

 private:
  bool fill();  // reads more into buffer_; false on close, error or timeout
  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;  // received and not yet handed out
};

// Waits until something accepts connections on the port.
bool waitUntilListening(uint16_t port, std::chrono::milliseconds timeout);
