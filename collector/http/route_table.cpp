#include "http/route_table.h"

#include <stdexcept>

namespace qora::collector {

void RouteTable::Get(std::string path, WebHandler handler, RouteOptions options) {
  Route route{"GET", std::move(handler), options, {}};
  if (!routes_.emplace(std::move(path), std::move(route)).second) throw std::logic_error("a path registered twice");
}

void RouteTable::Post(std::string path, BodyLimit limit, WebHandler handler) {
  Route route{"POST", std::move(handler), RouteOptions{true, false}, limit};
  if (!routes_.emplace(std::move(path), std::move(route)).second) throw std::logic_error("a path registered twice");
}

const Route* RouteTable::Find(std::string_view path) const {
  const auto found = routes_.find(path);
  return found == routes_.end() ? nullptr : &found->second;
}

}  // namespace qora::collector
