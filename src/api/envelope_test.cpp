/*
 * Pins the envelope's exact bytes, for a success and for an error.
 */
#include "api/envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace api {
namespace {

TEST(Envelope, MemberOrder) {
  std::string buf;
  base::JsonWriter ok(buf);
  writeEnvelopeSuccess(ok, [](base::JsonWriter& d) {
    d.beginObject().key("server_time").value("2024-07-01T18:05:09+05:30").endObject();
  });
  EXPECT_EQ(ok.text(),
            R"({"code":0,"data":{"server_time":"2024-07-01T18:05:09+05:30"},"msg":"success"})");
  // 17 characters before the data, 43 of data and 17 after it.
  EXPECT_EQ(ok.text().size(), 77u);

  // Writes into the same buffer, so ok.text() must not be used from here on.
  base::JsonWriter bad(buf);
  writeEnvelopeError(bad, 1, "Error 1146 (42S02): Table 'x.ps_endpoints' doesn't exist <&>");
  EXPECT_TRUE(bad.complete());
  EXPECT_EQ(
      bad.text(),
      R"({"code":1,"msg":"Error 1146 (42S02): Table 'x.ps_endpoints' doesn't exist \u003c\u0026\u003e"})");
}

}  // namespace
}  // namespace api
