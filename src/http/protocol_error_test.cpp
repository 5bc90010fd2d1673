#include "http/protocol_error.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(ProtocolError, StatusOfEachAnswer) {
  const struct {
    ProtocolError error;
    int status;
  } cases[] = {{ProtocolError::None, 0},
               {ProtocolError::HeaderTooLarge, 431},
               {ProtocolError::BadRequest, 400},
               {ProtocolError::VersionNotSupported, 505},
               {ProtocolError::InvalidHeaderName, 400},
               {ProtocolError::InvalidHeaderValue, 400},
               {ProtocolError::MissingHost, 400},
               {ProtocolError::TooManyHosts, 400},
               {ProtocolError::MalformedHost, 400},
               {ProtocolError::UnsupportedTransferCoding, 501}};
  for (const auto& c : cases) {
    EXPECT_EQ(protocolErrorStatus(c.error), c.status) << static_cast<int>(c.error);
  }
}

}  // namespace
}  // namespace http
