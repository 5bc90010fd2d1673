#include "http/protocol_error.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

// The status the request metrics count for a refused request is the one its
// fixed answer carries; the answers' bytes are checked on the wire by
// tests/integration/http_service_test.cpp.
TEST(ProtocolError, CountedStatusIsTheAnswersOwn) {
  for (int e = static_cast<int>(ProtocolError::HeaderTooLarge);
       e <= static_cast<int>(ProtocolError::UnsupportedTransferCoding); ++e) {
    auto error = static_cast<ProtocolError>(e);
    std::string_view answer = protocolErrorAnswer(error);
    ASSERT_EQ(answer.substr(0, 9), "HTTP/1.1 ") << e;
    EXPECT_EQ(std::to_string(protocolErrorStatus(error)), answer.substr(9, 3)) << e;
  }
  EXPECT_EQ(protocolErrorStatus(ProtocolError::None), 0);
}

}  // namespace
}  // namespace http
