#include "alerts/webhook_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace qora::collector {
namespace {

constexpr size_t kLongestUrl = 2048;

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl would not start");
  });
}

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// The URL read by libcurl's parser, or nullptr. Without CURLU_NON_SUPPORT_SCHEME and without a guessed
// scheme, so that only absolute URLs of schemes libcurl speaks get through (the caller narrows further).
UrlHandle ParseUrl(const std::string& text) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url || text.size() > kLongestUrl || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return UrlHandle(nullptr, &curl_url_cleanup);
  }
  return url;
}

size_t DiscardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

std::string EscapeLabel(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

std::optional<std::string> WebhookUrlProblem(const std::string& url) {
  InitialiseCurlOnce();
  const UrlHandle parsed = ParseUrl(url);
  if (!parsed) return "not an absolute URL";
  const std::optional<std::string> scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return "only http: and https: URLs are allowed";
  const std::optional<std::string> host = UrlPart(parsed.get(), CURLUPART_HOST);
  if (!host || host->empty()) return "the URL names no host";
  return std::nullopt;
}

std::string WebhookTarget(const std::string& url) {
  InitialiseCurlOnce();
  const UrlHandle parsed = ParseUrl(url);
  if (!parsed) return "invalid";
  const std::optional<std::string> scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = UrlPart(parsed.get(), CURLUPART_HOST);
  const std::optional<std::string> port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return scheme.value_or("") + "://" + host.value_or("") + (port ? ":" + *port : "");
}

WebhookSender::WebhookSender(std::string url, Options options) : url_(std::move(url)), options_(options) {
  if (const std::optional<std::string> problem = WebhookUrlProblem(url_)) {
    throw std::invalid_argument("webhook " + WebhookTarget(url_) + ": " + *problem);
  }
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("libcurl could not make a transfer handle");
  counters_.target = WebhookTarget(url_);
  thread_ = std::thread(&WebhookSender::Run, this);
}

WebhookSender::~WebhookSender() {
  Stop();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

bool WebhookSender::Enqueue(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || queue_.size() >= std::max<size_t>(options_.maxQueued, 1)) {
    ++counters_.dropped;
    return false;
  }
  queue_.push_back(Pending{std::move(body), std::chrono::steady_clock::now()});
  wake_.notify_one();
  return true;
}

void WebhookSender::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  if (thread_.joinable()) thread_.join();
}

WebhookCounters WebhookSender::Counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  WebhookCounters counters = counters_;
  counters.queued = queue_.size();
  return counters;
}

void WebhookSender::DropExpired(std::chrono::steady_clock::time_point now) {
  while (!queue_.empty() && now - queue_.front().queuedAt >= options_.giveUpAfter) {
    queue_.pop_front();
    ++counters_.givenUp;
  }
}

void WebhookSender::Run() {
  std::chrono::milliseconds backoff{0};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    DropExpired(std::chrono::steady_clock::now());
    if (queue_.empty()) continue;
    // The front stays queued while it is sent: only this thread takes alerts off the queue.
    const std::string body = queue_.front().body;
    lock.unlock();
    const Outcome outcome = Post(body);
    lock.lock();
    if (outcome == Outcome::Stopped) return;
    if (outcome == Outcome::Sent) {
      ++counters_.sent;
      queue_.pop_front();
      backoff = std::chrono::milliseconds{0};
      continue;
    }
    ++counters_.failedAttempts;
    if (outcome == Outcome::GiveUp) {
      ++counters_.givenUp;
      queue_.pop_front();
      continue;
    }
    backoff = backoff.count() == 0 ? options_.firstBackoff : std::min(backoff * 2, options_.longestBackoff);
    // Waits no longer than the front alert has left, so that it is given up on time.
    const auto now = std::chrono::steady_clock::now();
    const auto left = queue_.front().queuedAt + options_.giveUpAfter - now;
    wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(backoff, left), [this] { return stopping_; });
  }
}

WebhookSender::Outcome WebhookSender::Post(const std::string& body) {
  CURLM* multi = static_cast<CURLM*>(multi_);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return Outcome::Retry;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
  // Only the two schemes, for the request and for anything it could lead to; no redirects followed.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A name lookup cannot be cancelled: without this, ending a transfer (Stop) would wait for it.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.attemptTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.attemptTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardAnswer);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "qora-collector");
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return Outcome::Retry;

  Outcome outcome = Outcome::Retry;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != handle) continue;
        if (message->data.result != CURLE_OK) break;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) outcome = Outcome::Sent;
        else if (status == 408 || status == 429 || status >= 500) outcome = Outcome::Retry;
        else outcome = Outcome::GiveUp;
      }
      break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        outcome = Outcome::Stopped;
        break;
      }
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(kStopBound.count()), nullptr);
  }
  curl_multi_remove_handle(multi, handle);
  return outcome;
}

std::string RenderWebhookMetrics(const std::vector<WebhookCounters>& webhooks) {
  struct Family {
    const char* name;
    const char* help;
    const char* type;
    uint64_t WebhookCounters::*value;
  };
  static const Family kFamilies[] = {
      {"qora_alert_webhook_sent_total", "alerts a webhook took (2xx)", "counter", &WebhookCounters::sent},
      {"qora_alert_webhook_failed_attempts_total", "attempts to post an alert that failed", "counter",
       &WebhookCounters::failedAttempts},
      {"qora_alert_webhook_dropped_total", "alerts dropped because the webhook's queue was full", "counter",
       &WebhookCounters::dropped},
      {"qora_alert_webhook_given_up_total", "alerts abandoned after their retries or refused for good", "counter",
       &WebhookCounters::givenUp},
      {"qora_alert_webhook_queued", "alerts waiting to be posted", "gauge", &WebhookCounters::queued},
  };
  std::string text;
  for (const Family& family : kFamilies) {
    text += std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " + family.name + " " + family.type +
            "\n";
    for (const WebhookCounters& webhook : webhooks) {
      text += std::string(family.name) + "{webhook=\"" + EscapeLabel(webhook.target) + "\"} " +
              std::to_string(webhook.*family.value) + "\n";
    }
  }
  return text;
}

}  // namespace qora::collector
