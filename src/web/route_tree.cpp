/*
 * Stores routes as chains of segment nodes that share common prefixes, and finds a path by
 * depth-first search with backtracking. add() splits a path at its slashes and creates the nodes
 * it lacks. Both lookups run walk(): one binds parameters, the other only asks whether a route
 * exists.
 */
#include "web/route_tree.h"

namespace web {

struct RouteTree::Node {
  std::string segment;  // static text, or the parameter's name
  bool param = false;
  // Stays -1 on a node that is only a prefix, so "/api" does not match because "/api/v1/time"
  // exists.
  int index = -1;  // the route ending here
  std::vector<std::unique_ptr<Node>> children;
};

RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;

void RouteTree::add(std::string_view path, int index) {
  Node* node = root_.get();
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    bool param = !seg.empty() && seg.front() == ':';
    if (param) seg.remove_prefix(1);
    Node* next = nullptr;
    for (auto& child : node->children) {
      if (child->param == param && child->segment == seg) next = child.get();
    }
    if (next == nullptr) {
      auto child = std::make_unique<Node>();
      child->segment = std::string(seg);
      child->param = param;
      next = child.get();
      // Static children first, so they win over a parameter.
      if (param) {
        node->children.push_back(std::move(child));
      } else {
        node->children.insert(node->children.begin(), std::move(child));
      }
    }
    node = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  // Adding the same path again reaches the same node and replaces its index.
  node->index = index;
}

int RouteTree::walk(const Node& node, std::string_view rest, std::vector<Param>* params,
                    bool emptyParams) const {
  size_t slash = rest.find('/');
  std::string_view seg = rest.substr(0, slash);
  for (const auto& child : node.children) {
    if (child->param ? (seg.empty() && !emptyParams) : child->segment != seg) continue;
    int found = -1;
    if (slash == std::string_view::npos) {
      found = child->index;
    } else {
      found = walk(*child, rest.substr(slash + 1), params, emptyParams);
    }
    // A branch that dead-ends falls through to the next sibling, so a parameter can still match
    // after a static segment failed further down.
    if (found >= 0) {
      if (child->param && params != nullptr) {
        // Parameters are bound as the recursion unwinds, last segment first; inserting at the
        // front restores path order.
        params->insert(params->begin(), Param{child->segment, seg});
      }
      return found;
    }
  }
  return -1;
}

int RouteTree::find(std::string_view path, std::vector<Param>& params) const {
  if (path.empty() || path.front() != '/') return -1;
  return walk(*root_, path.substr(1), &params, false);
}

bool RouteTree::trailingSlashRedirect(std::string_view path) const {
  if (path.size() < 2 || path.front() != '/' || path.back() != '/') return false;
  // Takes off one slash only: "/api/v1/endpoints//" is walked as "api/v1/endpoints/", whose empty
  // last segment may fill ":id" here.
  return walk(*root_, path.substr(1, path.size() - 2), nullptr, true) >= 0;
}

}  // namespace web
