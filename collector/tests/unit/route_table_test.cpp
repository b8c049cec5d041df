// Which route a path and a method find: exact paths, one segment below, whole trees, and a path that
// carries a GET route and a PUT route together.
#include <gtest/gtest.h>

#include "http/route_table.h"

namespace qora::collector {
namespace {

struct FindCase {
  std::string path;
  std::string method;
  std::string found;  // the method of the route found, or "" for none
  std::string name;   // its name in the metrics
};

TEST(RouteTableTest, PathsAndMethodsFindTheirRoutes) {
  RouteTable routes;
  const WebHandler nothing = [](const WebRequest&, WebAnswer&) {};
  routes.Get("/api/crashes/", nothing);
  RouteOptions tree;
  tree.wholeTree = true;
  routes.Get("/symbols/", nothing, tree);
  routes.Put("/symbols/", BodyLimit{1024}, [](const WebRequest&, WebAnswer&) { return std::unique_ptr<BodySink>(); },
             tree);
  routes.Get("/symbols/deeper/", nothing);
  const std::vector<FindCase> cases = {
      {"/api/crashes/0123", "GET", "GET", "/api/crashes/*"},
      {"/api/crashes/0123", "HEAD", "GET", "/api/crashes/*"},
      {"/api/crashes/0123", "PUT", "GET", "/api/crashes/*"},  // there, but not for PUT: 405
      {"/api/crashes/a/b", "GET", "", ""},                      // one segment only
      {"/symbols/a/b/a", "GET", "GET", "/symbols/*"},
      {"/symbols/a/b/a", "PUT", "PUT", "/symbols/*"},
      {"/symbols/a/b/a", "POST", "GET", "/symbols/*"},  // the first route there: 405
      {"/symbols/a", "PUT", "PUT", "/symbols/*"},
      {"/symbols/deeper/x", "GET", "GET", "/symbols/deeper/*"},  // the deeper route wins
      {"/symbols/deeper/x", "PUT", "PUT", "/symbols/*"},         // and the tree takes what it lacks
      {"/symbols", "GET", "", ""},
      {"/other/a/b", "GET", "", ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Route* route = routes.Find(c.path, c.method);
    if (c.found.empty()) {
      EXPECT_EQ(route, nullptr);
      continue;
    }
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->method, c.found);
    EXPECT_EQ(route->name, c.name);
  }
  EXPECT_THROW(routes.Put("/symbols/", BodyLimit{1}, nullptr), std::logic_error);
  EXPECT_NO_THROW(routes.AddAdmissionCheck("/symbols/", [](const WebRequest&) { return std::optional<WebAnswer>(); }));
  EXPECT_THROW(routes.AddAdmissionCheck("/api/crashes/", [](const WebRequest&) { return std::optional<WebAnswer>(); }),
               std::logic_error);
}

}  // namespace
}  // namespace qora::collector
