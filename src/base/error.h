// Error values: expected failures travel beside results, never as exceptions.
//
// An Error is either empty (success) or holds a text. Copies share one
// identity, so a well-known error (record not found) is recognised with is()
// rather than by comparing texts. Errors are immutable and safe to share
// between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error {
 public:
  Error() = default;  // success
  static Error make(std::string text) {
    Error e;
    e.text_ = std::make_shared<const std::string>(std::move(text));
    return e;
  }

  bool ok() const { return text_ == nullptr; }
  const std::string& text() const {
    static const std::string empty;
    return text_ ? *text_ : empty;
  }
  // Identity, not text: a new Error with the same text is a different error.
  bool is(const Error& other) const { return text_ != nullptr && text_ == other.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// A value or an error. On failure the value is default-constructed and must
// not be used.
template <typename T>
struct Result {
  T value{};
  Error error;

  Result() = default;
  Result(T v) : value(std::move(v)) {}      // NOLINT: implicit on purpose
  Result(Error e) : error(std::move(e)) {}  // NOLINT
  bool ok() const { return error.ok(); }
};

}  // namespace base
