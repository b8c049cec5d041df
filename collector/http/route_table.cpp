#include "http/route_table.h"

#include <stdexcept>

namespace qora::collector {
namespace {

std::string NameOf(const std::string& path) {
  return path.size() > 1 && path.back() == '/' ? path + "*" : path;
}

bool Takes(const Route& route, std::string_view method) {
  return route.method == method || (route.method == "GET" && method == "HEAD");
}

}  // namespace

void RouteTable::Add(std::string path, Route route) {
  const auto [first, last] = routes_.equal_range(path);
  for (auto it = first; it != last; ++it) {
    if (it->second.method == route.method) throw std::logic_error("a path registered twice");
  }
  routes_.emplace(std::move(path), std::move(route));
}

void RouteTable::Get(std::string path, WebHandler handler, RouteOptions options) {
  Add(path, Route{NameOf(path), "GET", std::move(handler), options, {}, {}, {}});
}

void RouteTable::Post(std::string path, BodyLimit limit, WebHandler handler, RouteOptions options) {
  options.heavy = true;
  Add(path, Route{NameOf(path), "POST", std::move(handler), options, limit, {}, {}});
}

void RouteTable::Put(std::string path, BodyLimit limit, BodySinkFactory sink, RouteOptions options) {
  options.heavy = true;
  Add(path, Route{NameOf(path), "PUT", {}, options, limit, {}, std::move(sink)});
}

void RouteTable::AddAdmissionCheck(std::string_view path, AdmissionCheck check) {
  const auto [first, last] = routes_.equal_range(path);
  for (auto it = first; it != last; ++it) {
    if (it->second.TakesBody()) {
      it->second.admission.push_back(std::move(check));
      return;
    }
  }
  throw std::logic_error("no POST or PUT route at that path");
}

const Route* RouteTable::FindAt(std::string_view key, std::string_view method, bool deeper,
                                const Route*& other) const {
  const auto [first, last] = routes_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (deeper && !it->second.options.wholeTree) continue;
    if (Takes(it->second, method)) return &it->second;
    if (other == nullptr) other = &it->second;
  }
  return nullptr;
}

const Route* RouteTable::Find(std::string_view path, std::string_view method) const {
  // The nearest route that takes the method wins; failing that, the nearest route there is, for a 405.
  const Route* other = nullptr;
  if (const Route* exact = FindAt(path, method, false, other)) return exact;
  size_t slash = path.rfind('/');
  // The root serves itself only: "/" below it would be every path.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return other;
  if (const Route* parent = FindAt(path.substr(0, slash + 1), method, false, other)) return parent;
  // "/a/*/c": any one segment in the place of the star.
  const size_t before = path.rfind('/', slash - 1);
  if (before != std::string_view::npos && before + 1 != slash) {
    std::string pattern(path.substr(0, before + 1));
    pattern += '*';
    pattern += path.substr(slash);
    if (const Route* starred = FindAt(pattern, method, false, other)) return starred;
  }
  // Further up, only a route that serves its whole tree.
  while (slash > 0) {
    slash = path.rfind('/', slash - 1);
    if (slash == std::string_view::npos || slash == 0) break;
    if (const Route* above = FindAt(path.substr(0, slash + 1), method, true, other)) return above;
  }
  return other;
}

}  // namespace qora::collector
