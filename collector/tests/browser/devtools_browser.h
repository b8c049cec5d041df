#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace qora::collector::test {

// Debian's headless Chromium driven through its DevTools protocol over a pipe (--remote-debugging-pipe:
// commands in on descriptor 3, answers out on 4, each message a JSON text ended by a NUL), so that a
// test can type into a page and click it as a person does, with real input events. One tab at a time.
// Every wait is bounded; a browser that does not close when asked is killed with its process group.
class DevtoolsBrowser {
 public:
  DevtoolsBrowser();
  ~DevtoolsBrowser();
  DevtoolsBrowser(const DevtoolsBrowser&) = delete;
  DevtoolsBrowser& operator=(const DevtoolsBrowser&) = delete;

  // Opens `url` in a new tab and waits until the page has loaded.
  void Open(const std::string& url);
  // The value of a script expression in the page (a promise is awaited). Throws when the script threw
  // or the page was between documents.
  nlohmann::json Evaluate(const std::string& expression);
  // Waits until the expression is true in the page, across reloads and navigations; false when it was
  // not within `within`.
  bool WaitUntil(const std::string& expression, std::chrono::milliseconds within = std::chrono::seconds(20));
  // A left click with the mouse on the first element `selector` finds (scrolled into view), in the
  // middle of its first box: a link that wraps has its middle between its lines.
  void Click(const std::string& selector);
  // Text typed into the element that has the focus, as the keyboard would insert it.
  void Type(const std::string& text);

 private:
  nlohmann::json Command(const std::string& method, const nlohmann::json& params, bool inPage);

  pid_t browser_ = -1;
  int commands_ = -1;  // our end of its descriptor 3
  int answers_ = -1;   // our end of its descriptor 4
  std::string profile_;
  std::string pending_;  // answer bytes read past the last whole message
  int64_t nextId_ = 0;
  std::string session_;  // the tab's session
};

}  // namespace qora::collector::test
