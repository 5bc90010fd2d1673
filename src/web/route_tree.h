// The GET routes as a tree of path segments. Static segments match byte for
// byte; a ":name" segment matches one non-empty segment of the decoded path
// and binds it. Built during start-up, then read-only and safe to share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.h"

namespace web {

class RouteTree {
 public:
  RouteTree();
  ~RouteTree();
  RouteTree(const RouteTree&) = delete;
  RouteTree& operator=(const RouteTree&) = delete;

  // Adds a route path ("/api/v1/endpoints/:id") and gives it this index.
  void add(std::string_view path, int index);
  // The index of the route matching the whole path, or -1. Parameters are
  // appended to params (names point into the tree, values into path).
  int find(std::string_view path, std::vector<Param>& params) const;
  // Whether one trailing slash makes the difference: the path ends in "/"
  // and without it is a route, or a parameter segment is followed by exactly
  // one "/" and nothing else (".../endpoints//").
  bool trailingSlashRedirect(std::string_view path) const;

 private:
  struct Node;
  int walk(const Node& node, std::string_view rest, std::vector<Param>* params,
           bool emptyParams) const;
  std::unique_ptr<Node> root_;
};

}  // namespace web
