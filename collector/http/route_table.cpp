#include "http/route_table.h"

#include <stdexcept>

namespace qora::collector {
namespace {

std::string NameOf(const std::string& path) {
  return path.size() > 1 && path.back() == '/' ? path + "*" : path;
}

}  // namespace

void RouteTable::Get(std::string path, WebHandler handler, RouteOptions options) {
  Route route{NameOf(path), "GET", std::move(handler), options, {}, {}};
  if (!routes_.emplace(std::move(path), std::move(route)).second) throw std::logic_error("a path registered twice");
}

void RouteTable::Post(std::string path, BodyLimit limit, WebHandler handler, RouteOptions options) {
  options.heavy = true;
  Route route{NameOf(path), "POST", std::move(handler), options, limit, {}};
  if (!routes_.emplace(std::move(path), std::move(route)).second) throw std::logic_error("a path registered twice");
}

void RouteTable::AddAdmissionCheck(std::string_view path, AdmissionCheck check) {
  const auto found = routes_.find(path);
  if (found == routes_.end() || found->second.method != "POST") throw std::logic_error("no POST route at that path");
  found->second.admission.push_back(std::move(check));
}

const Route* RouteTable::Find(std::string_view path) const {
  const auto found = routes_.find(path);
  if (found != routes_.end()) return &found->second;
  const size_t slash = path.rfind('/');
  // The root serves itself only: "/" below it would be every path.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return nullptr;
  const auto parent = routes_.find(path.substr(0, slash + 1));
  if (parent != routes_.end()) return &parent->second;
  // "/a/*/c": any one segment in the place of the star.
  const size_t before = path.rfind('/', slash - 1);
  if (before == std::string_view::npos || before + 1 == slash) return nullptr;
  std::string pattern(path.substr(0, before + 1));
  pattern += '*';
  pattern += path.substr(slash);
  const auto starred = routes_.find(pattern);
  return starred == routes_.end() ? nullptr : &starred->second;
}

}  // namespace qora::collector
