/*
 * Builds one HTTP response at a time and decides how its body is delimited as late as it can.
 * reset() must come first, since it supplies the wire; body bytes then go through buffer(), which
 * write() tries before it sends. The first overflow or the finish writes the head, and from then
 * on headSent_ keeps it from being written twice. frame_ is scratch space for the head and chunk
 * framing, left intact only when finishNow() leaves part of it to finish(). A failed send stays in
 * failed_, which later calls check before they touch the wire.
 */
#include "http/response.h"

#include <charconv>

#include "base/decimal.h"
#include "http/http_date.h"
#include "http/request.h"

namespace http {

namespace {

// Lowercase hex without leading zeros, as a chunk's size line takes it: 3002 becomes "bba". A
// 64-bit value has at most 16 digits, so the buffer always suffices and the result code goes
// unchecked.
void appendHex(std::string& out, uint64_t v) {
  char buf[17];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

}  // namespace

// The views point at literals, so they stay valid. An unlisted code gives an empty view, from
// which appendHead() makes "status code 599" for 599.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

Response::Response() {
  body_.reserve(kResponseBufferSize);
  frame_.reserve(512);
}

void Response::reset(Wire* wire, bool head, int versionMajor, int versionMinor, bool keepAlive) {
  wire_ = wire;
  head_ = head;
  // 1.1 and later, so 2.0 counts as well, while 1.0 does not. It decides whether an overflowing
  // body may be chunked.
  http11_ = versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1);
  keepAlive_ = keepAlive;
  status_ = 200;
  metricsRoute_ = metrics::kNotFound;
  // Only the count drops: old slots stay in headers_, so loops must stop at headerCount_, not at
  // headers_.size().
  headerCount_ = 0;
  body_.clear();
  bodyBytes_ = 0;
  headSent_ = false;
  restOfFrame_ = false;
  sentEarly_ = 0;
  framing_ = Framing::Length;
  failed_ = base::Error();
}

// A match keeps its position and the spelling it was first set with; only the value changes.
void Response::setHeader(std::string_view name, std::string_view value) {
  for (size_t i = 0; i < headerCount_; ++i) {
    if (equalFold(headers_[i].first, name)) {
      headers_[i].second.assign(value);
      return;
    }
  }
  if (headerCount_ == headers_.size()) headers_.emplace_back();
  headers_[headerCount_].first.assign(name);
  headers_[headerCount_].second.assign(value);
  ++headerCount_;
}

// Null when not set. The pointer leads into headers_, so a later setHeader() that adds a slot can
// leave it dangling.
const std::string* Response::findHeader(std::string_view name) const {
  for (size_t i = 0; i < headerCount_; ++i) {
    if (equalFold(headers_[i].first, name)) return &headers_[i].second;
  }
  return nullptr;
}

void Response::appendHead(std::string& out, Framing framing, uint64_t length) {
  out += "HTTP/1.1 ";
  // A negative status is written as 0; the cast alone would turn -1 into a 20-digit number.
  base::appendDecimal(out, static_cast<uint64_t>(status_ < 0 ? 0 : status_));
  out += ' ';
  std::string_view reason = reasonPhrase(status_);
  if (reason.empty()) {
    out += "status code ";
    base::appendDecimal(out, static_cast<uint64_t>(status_ < 0 ? 0 : status_));
  } else {
    out += reason;
  }
  out += "\r\n";
  for (size_t i = 0; i < headerCount_; ++i) {
    out += headers_[i].first;
    out += ": ";
    out += headers_[i].second;
    out += "\r\n";
  }
  out += "Date: ";
  appendHttpDateNow(out);
  out += "\r\n";
  if (framing == Framing::Length) {
    out += "Content-Length: ";
    base::appendDecimal(out, length);
    out += "\r\n";
  } else if (framing == Framing::Chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  }
  // Only a departure from the version's default is stated: 1.1 persists unless told to close, 1.0
  // closes unless told to persist.
  if (http11_ && !keepAlive_) out += "Connection: close\r\n";
  if (!http11_ && keepAlive_) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

boost::asio::awaitable<base::Error> Response::send(std::string_view a, std::string_view b,
                                                   std::string_view c) {
  if (!failed_.ok()) co_return failed_;
  base::Error err = co_await wire_->send(a, b, c);
  if (!err.ok()) failed_ = err;
  co_return err;
}

bool Response::buffer(std::string_view data) {
  if (!failed_.ok()) return false;
  if (framing_ != Framing::None) {
    // HEAD leaves body_ empty, so its running count stands in for the buffer's size. A total of
    // 2048 still fits; 2049 does not.
    uint64_t total = head_ ? bodyBytes_ + data.size() : body_.size() + data.size();
    if (total > kResponseBufferSize && !(head_ && headSent_)) return false;
    if (!head_) body_.append(data);
  }
  bodyBytes_ += data.size();
  return true;
}

boost::asio::awaitable<base::Error> Response::write(std::string_view data) {
  if (buffer(data)) co_return base::Error();
  if (!failed_.ok()) co_return failed_;
  // buffer() counts only what it takes, so the bytes it refused are counted here, once.
  bodyBytes_ += data.size();
  if (framing_ == Framing::None) co_return base::Error();
  if (head_) {
    if (!headSent_ && bodyBytes_ > kResponseBufferSize) {
      // Too long to count: the head goes out without a length, no body.
      framing_ = Framing::None;
      frame_.clear();
      appendHead(frame_, Framing::None, 0);
      headSent_ = true;
      base::Error err = co_await send(frame_, {}, {});
      co_return err;
    }
    co_return base::Error();
  }
  // The buffer would overflow.
  frame_.clear();
  if (!headSent_) {
    if (http11_) {
      framing_ = Framing::Chunked;
    } else {
      framing_ = Framing::UntilClose;
      // Must precede appendHead(), or the head would promise keep-alive on a connection whose end
      // marks the end of the body.
      keepAlive_ = false;
    }
    appendHead(frame_, framing_, 0);
    headSent_ = true;
  }
  std::string_view tail;
  if (framing_ == Framing::Chunked) {
    // One chunk covers the held bytes and the new ones: 2 held and 3000 new give "bba". The sum is
    // above 2048 here, so it cannot be the zero size that ends a chunked body.
    appendHex(frame_, body_.size() + data.size());
    frame_ += "\r\n";
    tail = "\r\n";
  }
  frame_ += body_;
  body_.clear();
  base::Error err = co_await send(frame_, data, tail);
  co_return err;
}

bool Response::finishNow(base::Error& result) {
  if (!failed_.ok()) {
    result = failed_;
    return true;
  }
  if (headSent_) return false;
  // Head and body in one buffer: a plain send, with no vector of parts for
  // the kernel to copy in.
  frame_.clear();
  appendHead(frame_, Framing::Length, head_ ? bodyBytes_ : body_.size());
  if (!head_) frame_ += body_;
  headSent_ = true;
  base::Error err;
  size_t sent = wire_->sendNow(frame_, {}, {}, err);
  if (!err.ok()) {
    failed_ = err;
    result = std::move(err);
    return true;
  }
  if (sent == frame_.size()) {
    result = base::Error();
    return true;
  }
  // A short count, even 0, leaves the remainder in frame_, so finish() has to follow before
  // anything else refills it.
  restOfFrame_ = true;
  sentEarly_ = sent;
  return false;
}

boost::asio::awaitable<base::Error> Response::finish() {
  if (!failed_.ok()) co_return failed_;
  if (!headSent_) {
    base::Error err;
    // False here means that the send fell short and restOfFrame_ is set, so the next branch sends
    // the remainder.
    if (finishNow(err)) co_return err;
  }
  if (restOfFrame_) {
    // The rest of what finishNow() began.
    restOfFrame_ = false;
    size_t from = sentEarly_;
    base::Error err = co_await send(std::string_view(frame_).substr(from), {}, {});
    co_return err;
  }
  frame_.clear();
  if (framing_ == Framing::Chunked) {
    // A chunk of size zero would end the body early, so an empty buffer adds only the end marker.
    if (!body_.empty()) {
      appendHex(frame_, body_.size());
      frame_ += "\r\n";
      frame_ += body_;
      frame_ += "\r\n";
    }
    frame_ += "0\r\n\r\n";
    base::Error err = co_await send(frame_, {}, {});
    co_return err;
  }
  if (framing_ == Framing::UntilClose && !body_.empty()) {
    base::Error err = co_await send(body_, {}, {});
    co_return err;
  }
  // Nothing is left to send: a HEAD whose head went out without a length, or a close-delimited
  // body with an empty buffer.
  co_return base::Error();
}

}  // namespace http
