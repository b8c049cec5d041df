#include "collector_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qora::symbols_tool {

namespace {

constexpr size_t kAnswerTextBytes = 1024;

size_t KeepAnswer(char* data, size_t size, size_t count, void* target) {
  auto* text = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (text->size() < kAnswerTextBytes) text->append(data, std::min(bytes, kAnswerTextBytes - text->size()));
  return bytes;
}

struct Upload {
  std::FILE* file;
  const std::function<void(uint64_t)>* progress;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* source) {
  auto* upload = static_cast<Upload*>(source);
  const size_t got = std::fread(buffer, 1, size * count, upload->file);
  return std::ferror(upload->file) ? CURL_READFUNC_ABORT : got;
}

int ShowProgress(void* source, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* upload = static_cast<Upload*>(source);
  if (*upload->progress) (*upload->progress)(static_cast<uint64_t>(sent));
  return 0;
}

}  // namespace

CollectorClient::CollectorClient(std::string collector, std::optional<std::string> password)
    : collector_(std::move(collector)), password_(std::move(password)), curl_(curl_easy_init()) {
  while (!collector_.empty() && collector_.back() == '/') collector_.pop_back();
  if (!curl_) throw std::runtime_error("libcurl could not start");
}

CollectorClient::~CollectorClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

void CollectorClient::Prepare(const std::string& place) {
  CURL* curl = static_cast<CURL*>(curl_);
  // A reset keeps the connection open for the next request.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, UrlOf(place).c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A collector that stops taking bytes for two minutes is given up on, however large the file.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &KeepAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
  if (password_) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, "admin");
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_->c_str());
  }
  body_.clear();
}

CollectorClient::Answer CollectorClient::Perform() {
  CURL* curl = static_cast<CURL*>(curl_);
  const CURLcode result = curl_easy_perform(curl);
  Answer answer;
  if (result != CURLE_OK) {
    answer.text = curl_easy_strerror(result);
    return answer;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.text = body_;
  return answer;
}

CollectorClient::Answer CollectorClient::Head(const std::string& place) {
  Prepare(place);
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_NOBODY, 1L);
  return Perform();
}

CollectorClient::Answer CollectorClient::Put(const std::string& place, const std::filesystem::path& file,
                                             uint64_t size, const std::function<void(uint64_t sent)>& progress) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!opened) return {0, "cannot be read"};
  Upload upload{opened.get(), &progress};
  CURL* curl = static_cast<CURL*>(curl_);
  Prepare(place);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ShowProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &upload);
  // The body goes at once: no waiting for a "100 Continue" that a server need not send.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, "Expect:"),
                                                              &curl_slist_free_all);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  return Perform();
}

}  // namespace qora::symbols_tool
