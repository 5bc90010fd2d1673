/*
 * Registers GET routes and drives each request through a handler chain to its answer. Registration
 * stores the route in routes_ and its position there in the tree, which is how a lookup gets back
 * to the chain. dispatch() picks one of three outcomes: the route's own chain, a 301 for a stray
 * trailing slash, or the middleware followed by the not-found answer. Each yields a Pending, after
 * which writeHeaderNow() is called. Routes copy the middleware when they are added, so use() has
 * to come before them.
 */
#include "web/router.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "base/quote.h"
#include "http/server.h"
#include "metrics/labels.h"
#include "web/debug_log.h"
#include "web/redirect.h"
#include "web/route_tree.h"

namespace web {

namespace {

// The group prefix joined with the route path, cleaned; a trailing "/" of
// the route path is kept.
std::string joinPaths(std::string_view prefix, std::string_view path) {
  // An empty route path stands for the prefix itself, which is then not cleaned.
  if (path.empty()) return std::string(prefix);
  std::string joined = cleanPath(std::string(prefix) + "/" + std::string(path));
  // cleanPath() strips the slash: "/api" with "v1/" becomes "/api/v1" and gets it back here. A
  // bare "/" already ends in one and is left alone.
  if (path.back() == '/' && joined.back() != '/') joined += '/';
  return joined;
}

}  // namespace

struct Router::Route {
  std::string fullPath;
  HandlerChain chain;
  metrics::RouteId metricsRoute;
};

void RouterGroup::GET(std::string_view path, Handler handler, std::string_view name) {
  // A copy, so the group's own list does not grow with each route. The route's handler goes last,
  // behind the middleware.
  HandlerChain chain = middleware_;
  chain.push_back(std::move(handler));
  router_->addRoute(joinPaths(prefix_, path), std::move(chain), name);
}

Router::Router() : get_(std::make_unique<RouteTree>()) {
  debugPrint(
      "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - leave out the option:\t-debug\n"
      " - or, in code:\tsetRunMode(RunMode::Release)\n\n");
}

Router::~Router() = default;

RouterGroup Router::group(std::string prefix) {
  return RouterGroup(this, std::move(prefix), middleware_);
}

void Router::GET(std::string_view path, Handler handler, std::string_view name) {
  // Makes a new group on each call, so the route gets the middleware added up to this point.
  group("/").GET(path, std::move(handler), name);
}

void Router::addRoute(std::string fullPath, HandlerChain chain, std::string_view name) {
  debugPrint(
      fmt::format("{:<6} {:<25} --> {} ({} handlers)\n", "GET", fullPath, name, chain.size()));
  // The current size is the position the route takes in push_back() below, so the two steps must
  // stay in this order.
  get_->add(fullPath, static_cast<int>(routes_.size()));
  // Needs fullPath intact, and the next statement moves it away.
  metrics::RouteId id = metrics::routeId(fullPath);
  routes_.push_back(Route{std::move(fullPath), std::move(chain), id});
}

http::Dispatcher Router::dispatcher() const {
  return [this](const http::Request& req, http::Response& resp) { return dispatch(req, resp); };
}

namespace {

// The body is taken by value so that it lives in the coroutine while the write waits. The response
// and the text behind failureLine are not copied and must outlive it. An empty failureLine means a
// failed write is not logged here.
boost::asio::awaitable<void> writeLater(http::Response& resp, std::string body,
                                        std::string_view failureLine) {
  base::Error err = co_await resp.write(body);
  if (!err.ok() && !failureLine.empty()) debugPrint(std::string(failureLine) + err.text());
}

}  // namespace

Pending Router::dispatch(const http::Request& req, http::Response& resp) const {
  // On the heap: a chain that waits goes on using it after this returns.
  auto c = std::make_unique<Context>(req, resp, nullptr);
  Pending work;
  bool get = req.method == "GET";
  // A method other than GET skips the lookup and shares the no-match value, so "POST /health" ends
  // in the not-found branch.
  if (metrics::RouteId matched = get ? route(req, *c) : metrics::kNotFound;
      matched != metrics::kNotFound) {
    resp.setMetricsRoute(matched);
    work = c->next();
  } else if (get && get_->trailingSlashRedirect(req.path)) {
    resp.setMetricsRoute(metrics::kRedirect);
    // Answers on resp directly, so no middleware runs for a redirect.
    work = redirectTrailingSlash(req, resp);
  } else {
    c->params_.clear();  // what a route that did not match left
    // The middleware alone, with no route handler behind it.
    c->chain_ = &middleware_;
    work = notFound(*c);
  }
  // The request's context lives until the work ends.
  return http::andThen(std::move(work), [c = std::move(c)] { c->writeHeaderNow(); });
}

metrics::RouteId Router::route(const http::Request& req, Context& c) const {
  int found = get_->find(req.path, c.params_);
  if (found < 0) return metrics::kNotFound;
  const Route& r = routes_[static_cast<size_t>(found)];
  // Points into routes_, so adding a route while a request runs could leave it dangling.
  c.chain_ = &r.chain;
  c.fullPath_ = r.fullPath;
  return r.metricsRoute;
}

Pending Router::redirectTrailingSlash(const http::Request& req, http::Response& resp) const {
  const std::string_view* prefix = req.findHeader("X-Forwarded-Prefix");
  TrailingSlashRedirect r =
      trailingSlashRedirect(req.path, req.rawQuery, prefix ? *prefix : std::string_view());
  // Request text never reaches the console raw.
  std::string line = "redirecting request 301: ";
  base::appendConsoleSafe(line, r.newPath);
  line += " --> ";
  base::appendConsoleSafe(line, r.target);
  debugPrint(line);
  resp.setHeader("Location", r.location);
  resp.setHeader("Content-Type", "text/html; charset=utf-8");
  resp.setStatus(301);
  // When buffer() returns false the body moves into the coroutine, because r is gone once this
  // function returns.
  if (resp.buffer(r.body)) return {};
  // A failed write ends the connection, which sees the failure.
  return writeLater(resp, std::move(r.body), {});
}

Pending Router::notFound(Context& c) const {
  // Set before the chain runs: middleware that writes a body then sends it with 404, and
  // notFoundAnswer() can tell whether a handler chose another status.
  c.setStatus(404);
  // Holding c by reference works because dispatch() keeps the context until this work has ended.
  return http::andThen(c.next(), [this, &c] { return notFoundAnswer(c); });
}

// The not-found answer, unless a handler of the chain gave one.
Pending Router::notFoundAnswer(Context& c) const {
  if (c.headerSent()) return {};
  // A handler picked its own status, such as 418, so the header goes out without the not-found
  // text.
  if (c.status() != 404) {
    c.writeHeaderNow();
    return {};
  }
  c.setHeader("Content-Type", "text/plain");
  c.writeHeaderNow();
  constexpr std::string_view kBody = "404 page not found";
  if (c.response_.buffer(kBody)) return {};
  return writeLater(c.response_, std::string(kBody),
                    "cannot write message to writer during serve error: ");
}

}  // namespace web
