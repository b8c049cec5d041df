#include "devtools_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qora::collector::test {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a page of the collector on a busy machine; the tests' own waits are shorter.
constexpr std::chrono::seconds kCommandDeadline{30};
constexpr std::chrono::seconds kCloseDeadline{10};

void WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) throw std::runtime_error("the browser no longer reads its commands");
    sent += static_cast<size_t>(wrote);
  }
}

}  // namespace

DevtoolsBrowser::DevtoolsBrowser() {
  char profile[] = "/tmp/qora-devtools-XXXXXX";
  if (mkdtemp(profile) == nullptr) throw std::runtime_error("mkdtemp");
  profile_ = profile;
  // A browser that went away must be an exception of the test, not the end of its process.
  signal(SIGPIPE, SIG_IGN);
  int commands[2];
  int answers[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  std::vector<std::string> arguments = {"chromium", "--no-sandbox", "--headless", "--disable-gpu", "--no-first-run",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--disable-sync", "--user-data-dir=" + profile_, "--remote-debugging-pipe",
                                        "about:blank"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  browser_ = fork();
  if (browser_ < 0) throw std::runtime_error("fork");
  if (browser_ == 0) {
    // Its own process group, so that its helpers go with it; descriptors 3 and 4 are the protocol's.
    setpgid(0, 0);
    const int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    const int in = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int out = fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    if (in < 0 || out < 0 || dup2(in, 3) != 3 || dup2(out, 4) != 4) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  setpgid(browser_, browser_);
  close(commands[0]);
  close(answers[1]);
  commands_ = commands[1];
  answers_ = answers[0];
}

DevtoolsBrowser::~DevtoolsBrowser() {
  try {
    WriteAll(commands_, nlohmann::json{{"id", ++nextId_}, {"method", "Browser.close"}}.dump() + std::string(1, '\0'));
  } catch (const std::exception&) {
    // Already gone: it is reaped below.
  }
  const auto deadline = Clock::now() + kCloseDeadline;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(browser_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever of its process group is left (all of it, when it did not close in time).
  kill(-browser_, SIGKILL);
  if (ended == 0) waitpid(browser_, &status, 0);
  close(commands_);
  close(answers_);
  std::error_code ignored;
  std::filesystem::remove_all(profile_, ignored);
}

nlohmann::json DevtoolsBrowser::Command(const std::string& method, const nlohmann::json& params, bool inPage) {
  const int64_t id = ++nextId_;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
  if (inPage) message["sessionId"] = session_;
  WriteAll(commands_, message.dump() + std::string(1, '\0'));
  const auto deadline = Clock::now() + kCommandDeadline;
  for (;;) {
    // Events and the answers to other commands are skipped.
    for (size_t end; (end = pending_.find('\0')) != std::string::npos;) {
      const nlohmann::json answer = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (!answer.is_object() || answer.value("id", int64_t{-1}) != id) continue;
      if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
      return answer.value("result", nlohmann::json::object());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error(method + ": no answer from the browser in time");
    pollfd ready{answers_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    char block[65536];
    const ssize_t got = read(answers_, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error(method + ": the browser went away");
    pending_.append(block, static_cast<size_t>(got));
  }
}

void DevtoolsBrowser::Open(const std::string& url) {
  if (session_.empty()) {
    const std::string target = Command("Target.createTarget", {{"url", "about:blank"}}, false)["targetId"];
    session_ = Command("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false)["sessionId"];
  } else {
    // The document that is left marks itself, so that the wait below sees the new one (the address
    // may be the same).
    Evaluate("window.qoraTestLeft = true");
  }
  Command("Page.navigate", {{"url", url}}, true);
  if (!WaitUntil("!window.qoraTestLeft && document.readyState === 'complete' && location.href === " +
                 nlohmann::json(url).dump())) {
    throw std::runtime_error("the page did not load in time: " + url);
  }
}

nlohmann::json DevtoolsBrowser::Evaluate(const std::string& expression) {
  const nlohmann::json result =
      Command("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, true);
  if (result.contains("exceptionDetails")) throw std::runtime_error("the script threw: " + result.dump());
  return result.value("result", nlohmann::json::object()).value("value", nlohmann::json());
}

bool DevtoolsBrowser::WaitUntil(const std::string& expression, std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  for (;;) {
    try {
      if (Evaluate("Boolean(" + expression + ")") == true) return true;
    } catch (const std::runtime_error&) {
      // Between two documents: asked again below.
    }
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void DevtoolsBrowser::Click(const std::string& selector) {
  const nlohmann::json at = Evaluate("(() => { const element = document.querySelector(" + nlohmann::json(selector).dump() +
                                     "); if (!element) return null; element.scrollIntoView({block: 'center'}); "
                                     "const box = element.getClientRects()[0]; "
                                     "return {x: box.left + box.width / 2, y: box.top + box.height / 2}; })()");
  if (!at.is_object()) throw std::runtime_error("nothing on the page to click: " + selector);
  const double x = at["x"];
  const double y = at["y"];
  Command("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, true);
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Command("Input.dispatchMouseEvent", {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}},
            true);
  }
}

void DevtoolsBrowser::Type(const std::string& text) { Command("Input.insertText", {{"text", text}}, true); }

}  // namespace qora::collector::test
