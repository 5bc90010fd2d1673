// The router: GET routes on a tree of path segments, a middleware list, the
// not-found answer and the trailing-slash redirect.
//
// Built once during start-up (use, group, GET) and read-only once serving
// starts, so any number of connections dispatch through it at once without
// locks. In debug mode creation and registration write their debug lines to
// standard output.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "http/server.h"
#include "metrics/labels.h"
#include "web/context.h"

namespace web {

class Router;
class RouteTree;

class RouterGroup {
 public:
  // Registers GET prefix+path; name is what the route debug line shows.
  void GET(std::string_view path, Handler handler, std::string_view name);

 private:
  friend class Router;
  RouterGroup(Router* router, std::string prefix, HandlerChain middleware)
      : router_(router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}
  Router* router_;
  std::string prefix_;
  HandlerChain middleware_;
};

class Router {
 public:
  Router();  // writes the debug-mode warning in debug mode
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Appends middleware to the router's list (and to the not-found chain).
  template <typename... H>
  void use(H&&... handlers) {
    (middleware_.push_back(Handler(std::forward<H>(handlers))), ...);
  }
  // A prefix and a copy of the middleware list as it is now.
  RouterGroup group(std::string prefix);
  void GET(std::string_view path, Handler handler, std::string_view name);

  // dispatch() for a listener of http::Server; the router outlives it.
  http::Dispatcher dispatcher() const;

  // One request, start to end of the router's part: matched chain,
  // trailing-slash redirect or not-found answer. Returns at once unless a
  // handler or a write has to wait.
  Pending dispatch(const http::Request& request, http::Response& response) const;

 private:
  friend class RouterGroup;
  void addRoute(std::string fullPath, HandlerChain chain, std::string_view name);
  Pending redirectTrailingSlash(const http::Request& request, http::Response& response) const;
  // The matched GET route's chain and path set on c, and its metrics id;
  // kNotFound when no route matches.
  metrics::RouteId route(const http::Request& request, Context& c) const;
  Pending notFound(Context& c) const;
  Pending notFoundAnswer(Context& c) const;

  struct Route;
  HandlerChain middleware_;
  std::unique_ptr<RouteTree> get_;
  std::vector<Route> routes_;
};

}  // namespace web
