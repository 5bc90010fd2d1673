/*
 * Sends requests through a Router that holds the service's routes and checks the text that comes
 * back. serviceRouter() builds it with handlers that echo the matched route, and routed(),
 * redirectTo() and kNotFound spell out the expected answers. Two tests call
 * trailingSlashRedirect() and cleanPath() directly, without a router. The last ones put small
 * middleware in front of the routes to fix who decides the status and when it can no longer
 * change.
 */
#include "web/router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/service_routes.h"
#include "base/json_writer.h"
#include "support/router_round_trip.h"
#include "web/redirect.h"
#include "web/run_mode.h"

namespace web {
namespace {

// Answers with the matched route and its parameter, so a test sees which
// route ran and with what.
boost::asio::awaitable<void> echoRoute(Context& c) {
  // The brackets make an empty parameter visible: "/health" answers "/health id=[]".
  std::string body = std::string(c.fullPath()) + " id=[" + std::string(c.param("id")) + "]";
  base::Error err = co_await c.write(body);
  EXPECT_TRUE(err.ok());
}

std::unique_ptr<Router> serviceRouter(HandlerChain middleware = {}) {
  // Has to come before the constructor, which prints its warning in debug mode. The mode is global
  // and stays set for later tests.
  setRunMode(RunMode::Release);
  auto r = std::make_unique<Router>();
  // Middleware goes in before the routes, because a route copies the list when it is added and
  // would miss anything that came later.
  for (Handler& m : middleware) r->use(std::move(m));
  api::addServiceRoutes(*r, {echoRoute, echoRoute, echoRoute, echoRoute});
  return r;
}

std::string routed(const std::string& fullPath, const std::string& id) {
  std::string body = fullPath + " id=[" + id + "]";
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Puts location into the header and the link unchanged, so it suits only locations without
// characters that HTML escapes, such as "&".
std::string redirectTo(const std::string& location) {
  std::string body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n"
    "404 page not found";

TEST(Router, MatchingTable) {
  auto router = serviceRouter();
  struct Case {
    std::string target, want;
  };
  // Matching sees the decoded path: "a%2Fb" becomes two segments and misses, while "%41" binds "A"
  // and "+" stays a plus. "/api/v1/endpoints//" loses one slash and is sent to a path that would
  // itself redirect. "/health//" misses, since only a parameter may take the empty segment left
  // over.
  const Case cases[] = {
      {"/health", routed("/health", "")},
      {"/api/v1/time", routed("/api/v1/time", "")},
      {"/api/v1/endpoints", routed("/api/v1/endpoints", "")},
      {"/api/v1/endpoints/42", routed("/api/v1/endpoints/:id", "42")},
      {"/api/v1/endpoints/a%20b+c", routed("/api/v1/endpoints/:id", "a b+c")},
      {"/api/v1/endpoints/%41", routed("/api/v1/endpoints/:id", "A")},
      {"/api/v1/endpoints/a%2Fb", kNotFound},
      {"/health?x=1", routed("/health", "")},
      {"/health/", redirectTo("/health")},
      {"/api/v1/time/", redirectTo("/api/v1/time")},
      {"/api/v1/endpoints/", redirectTo("/api/v1/endpoints")},
      {"/api/v1/endpoints/42/", redirectTo("/api/v1/endpoints/42")},
      {"/api/v1/endpoints//", redirectTo("/api/v1/endpoints/")},
      {"/", kNotFound},
      {"/api", kNotFound},
      {"/api/v1", kNotFound},
      {"/api/v1/", kNotFound},
      {"/HEALTH", kNotFound},
      {"/Health", kNotFound},
      {"//health", kNotFound},
      {"/api//v1/time", kNotFound},
      {"/health//", kNotFound},
      {"/api/v1/endpoints/42/x", kNotFound},
      {"*", kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(get(*router, c.target), c.want) << c.target;
}

TEST(Router, OnlyGetHasRoutes) {
  auto router = serviceRouter();
  // Lower-case "get" is in the list because the method is compared byte for byte.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "get", "PATCH"}) {
    // The second target would redirect under GET, so it shows that other methods get no redirect
    // either.
    for (const char* target : {"/health", "/api/v1/endpoints/", "*"}) {
      EXPECT_EQ(
          roundTrip(*router, std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"),
          kNotFound)
          << method << " " << target;
    }
  }
  // HEAD counts the not-found body and sends none.
  EXPECT_EQ(roundTrip(*router, "HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n");
}

TEST(Router, RedirectKeepsQueryAndEscapes) {
  auto router = serviceRouter();
  std::string got = get(*router, "/api/v1/endpoints/?a=1&b=2");
  // The header carries a bare "&", while the link below, being HTML, needs "&amp;".
  EXPECT_NE(got.find("\r\nLocation: /api/v1/endpoints?a=1&b=2\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("<a href=\"/api/v1/endpoints?a=1&amp;b=2\">"), std::string::npos) << got;
  // The decoded path is encoded again, so a decoded line feed cannot reach
  // the header.
  got = get(*router, "/api/v1/endpoints/a%0Ab%22/");
  EXPECT_NE(got.find("\r\nLocation: /api/v1/endpoints/a%0Ab%22\r\n"), std::string::npos) << got;
}

TEST(Redirect, ForwardedPrefix) {
  struct Case {
    std::string prefix, location;
  };
  // "//svc//a/../b/." must lose its "a", so ".." is resolved before dots are dropped from the
  // prefix, as they are in "/a.b/c". "..." has nothing left after that and acts like no prefix. A
  // prefix without a leading slash gives a relative location in which it appears twice.
  const Case cases[] = {
      {"", "/api/v1/endpoints"},
      {"/svc", "/svc/api/v1/endpoints"},
      {"/svc/", "/svc/api/v1/endpoints"},
      {"//svc//a/../b/.", "/svc/b/api/v1/endpoints"},
      {"/", "/api/v1/endpoints"},
      {"...", "/api/v1/endpoints"},
      {"/s v<c>!", "/svc/api/v1/endpoints"},
      {"/a.b/c", "/ab/c/api/v1/endpoints"},
      {"svc", "svc/api/v1/svc/api/v1/endpoints"},
  };
  for (const Case& c : cases) {
    TrailingSlashRedirect r = trailingSlashRedirect("/api/v1/endpoints/", "", c.prefix);
    EXPECT_EQ(r.location, c.location) << c.prefix;
  }
  TrailingSlashRedirect plain = trailingSlashRedirect("/api/v1/endpoints/", "", "");
  EXPECT_EQ(plain.body, "<a href=\"/api/v1/endpoints\">Moved Permanently</a>.\n\n");
  // 9 bytes up to the opening quote, 17 of path and 26 from the closing quote on.
  EXPECT_EQ(plain.body.size(), 52u);
  TrailingSlashRedirect slash = trailingSlashRedirect("/api/v1/endpoints/", "", "/");
  // newPath keeps the extra slashes of the join, while location for the same prefix is
  // "/api/v1/endpoints" in the table above.
  EXPECT_EQ(slash.newPath, "///api/v1/endpoints");
  // Quotes in the path are percent-encoded. The raw query passes into target as it is, and its
  // angle brackets are escaped only in the body.
  TrailingSlashRedirect quoted = trailingSlashRedirect("/a'b\"/", "x=<y>", "");
  EXPECT_EQ(quoted.target, "/a%27b%22?x=<y>");
  EXPECT_EQ(quoted.body, "<a href=\"/a%27b%22?x=&lt;y&gt;\">Moved Permanently</a>.\n\n");
}

TEST(CleanPath, Lexical) {
  // A ".." with nothing before it is dropped in a rooted path, so "/../a" gives "/a", but stays in
  // a relative one, so "../a/.." gives "..".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b/", "a/b"},
      {"/../a", "/a"},
      {"../a/..", ".."},
      {"a/./b/../c", "a/c"},
      {"/a/b/../../..", "/"},
      {"..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

// Middleware contract and response-state rules, observed on the wire.
boost::asio::awaitable<void> stopWith418(Context& c) {
  c.abortWithStatus(418);
  co_return;
}
boost::asio::awaitable<void> setsStatusLate(Context& c) {
  // Resumes only when the handlers behind it are done, which is what makes the next line late.
  co_await c.next().wait();
  c.setStatus(500);  // after the header was sent: dropped
}
boost::asio::awaitable<void> writesThenContinues(Context& c) {
  base::Error err = co_await c.write("mw;");
  EXPECT_TRUE(err.ok());
  co_await c.next().wait();
}

TEST(Router, MiddlewareStopsTheChain) {
  auto router = serviceRouter({stopWith418});
  // Had echoRoute run, this would be a 200 with a body.
  EXPECT_EQ(get(*router, "/health"), "HTTP/1.1 418 status code 418\r\nContent-Length: 0\r\n\r\n");
  // The not-found chain runs the middleware too; a changed status gets an
  // empty body instead of the not-found text.
  EXPECT_EQ(get(*router, "/nope"), "HTTP/1.1 418 status code 418\r\nContent-Length: 0\r\n\r\n");
}

TEST(Router, StatusAfterHeaderIsDropped) {
  // Order matters: setsStatusLate is outermost, so its status change comes after the writes of the
  // handlers it wraps.
  auto router = serviceRouter({setsStatusLate, writesThenContinues});
  // Both writes share one body: 3 bytes of "mw;" and 13 of "/health id=[]" make the length 16.
  EXPECT_EQ(get(*router, "/health"),
            "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nmw;/health id=[]");
  // Not found after a write: the header went out with the 404 stored before
  // the chain, and no not-found text follows.
  EXPECT_EQ(get(*router, "/nope"), "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nmw;");
}

}  // namespace
}  // namespace web
