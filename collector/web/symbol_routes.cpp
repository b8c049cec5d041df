#include "web/symbol_routes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "events/utc_time.h"
#include "host/scoped_fd.h"
#include "web/html_text.h"

namespace qora::collector {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "/symbols/";
constexpr size_t kDefaultPage = 100;
constexpr size_t kReadPiece = 256 * 1024;
constexpr size_t kPaceBytesPerSecond = 16 * 1024;
constexpr size_t kDeadlineBytesPerSecond = 1 << 20;

// The place a request names, read from the target as sent: the store's names never need escapes, so
// a '%' (an escaped slash or dot among them) is outside the layout, as is a query.
std::optional<symbols::StorePath> PlaceOf(const WebRequest& request) {
  std::string_view target = request.target;
  if (target.substr(0, kPrefix.size()) != kPrefix || target.find('?') != std::string_view::npos) return std::nullopt;
  return symbols::ParseStorePath(target.substr(kPrefix.size()));
}

int StatusOf(SymbolStoreStatus status) {
  switch (status) {
    case SymbolStoreStatus::kOk: return 201;
    case SymbolStoreStatus::kAlreadyStored: return 409;
    case SymbolStoreStatus::kTooLarge: return 413;
    case SymbolStoreStatus::kQuotaFull: return 507;
    case SymbolStoreStatus::kNoRoom: return 507;
    case SymbolStoreStatus::kIdMismatch: return 400;
    case SymbolStoreStatus::kFailed: return 500;
  }
  return 500;
}

WebAnswer AnswerFor(const SymbolStoreResult& result) {
  WebAnswer answer;
  answer.status = StatusOf(result.status);
  std::string text = SymbolStoreStatusText(result.status);
  if (!result.detail.empty()) text += ": " + result.detail;
  answer.SetContent(text + "\n", "text/plain; charset=utf-8");
  return answer;
}

// One upload in progress: pieces go straight to the store's temporary file.
class SymbolSink : public BodySink {
 public:
  SymbolSink(std::unique_ptr<SymbolUpload> upload, fs::path idFolder, std::function<void()> stored)
      : upload_(std::move(upload)), idFolder_(std::move(idFolder)), onStored_(std::move(stored)) {}
  // An upload refused or cut off leaves no trace: the store removed its temporary file, and the
  // folders made for it go too while nothing else is in them (rmdir refuses a folder that is not
  // empty, so another upload's file or a stored one keeps them).
  ~SymbolSink() override {
    upload_.reset();
    if (stored_) return;
    std::error_code ignored;
    if (fs::remove(idFolder_, ignored)) fs::remove(idFolder_.parent_path(), ignored);
  }
  std::optional<WebAnswer> Take(std::string_view piece) override {
    const SymbolStoreResult result = upload_->Append(piece.data(), piece.size());
    if (result.ok()) return std::nullopt;
    return AnswerFor(result);
  }
  void Finish(const WebRequest&, WebAnswer& answer) override {
    const SymbolStoreResult result = upload_->Finish();
    stored_ = result.ok();
    answer = AnswerFor(result);
    if (stored_ && onStored_) onStored_();
  }

 private:
  std::unique_ptr<SymbolUpload> upload_;
  fs::path idFolder_;
  std::function<void()> onStored_;
  bool stored_ = false;
};

void ServeFile(SymbolStore& store, const WebRequest& request, WebAnswer& answer) {
  const std::optional<symbols::StorePath> place = PlaceOf(request);
  const std::optional<StoredSymbol> stored = place ? store.Find(*place) : std::nullopt;
  if (!stored) {
    answer.status = 404;
    return;
  }
  auto file = std::make_shared<ScopedFd>(open(stored->file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file->valid() || fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    answer.status = 404;
    return;
  }
  const auto length = static_cast<uint64_t>(status.st_size);
  answer.contentType = "application/octet-stream";
  answer.streamLength = length;
  answer.stream = [file, length](const BodyPieceSink& write) {
    std::string buffer(kReadPiece, '\0');
    uint64_t sent = 0;
    while (sent < length) {
      const ssize_t got = pread(file->get(), buffer.data(), buffer.size(), static_cast<off_t>(sent));
      if (got < 0 && errno == EINTR) continue;
      // A file that shrank cannot be: files are never replaced. Ending early tells the peer, by the
      // length it was promised, that the answer is broken.
      if (got <= 0) return;
      const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(got), length - sent);
      if (!write(std::string_view(buffer.data(), take))) return;
      sent += take;
    }
  };
}

void ListSymbols(SymbolStore& store, const WebRequest& request, WebAnswer& answer) {
  size_t limit = kDefaultPage;
  if (request.HasParam("limit")) {
    const std::string text = request.Param("limit");
    size_t value = 0;
    bool valid = !text.empty() && text.size() <= 5;
    for (const char c : text) {
      valid = valid && c >= '0' && c <= '9';
      if (valid) value = value * 10 + static_cast<size_t>(c - '0');
    }
    if (!valid || value < 1 || value > kMaxSymbolPage) {
      answer.status = 400;
      answer.SetContent(nlohmann::json{{"error", "limit must be a whole number from 1 to 1000"}}.dump(),
                        "application/json");
      return;
    }
    limit = value;
  }
  const std::string after = request.Param("after");
  const SymbolPage page = store.List(after, limit);
  if (page.next) {
    answer.SetHeader("Next-Page", "/api/symbols?limit=" + std::to_string(limit) + "&after=" + EscapeQueryValue(*page.next));
  }
  nlohmann::json items = nlohmann::json::array();
  for (const StoredSymbol& stored : page.items) {
    items.push_back({{"file", stored.path.name},
                     {"id", stored.path.id},
                     {"size", stored.size},
                     {"uploaded_at", FormatUtc(stored.uploadedUnixSeconds * 1000)}});
  }
  answer.SetContent(items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace

void AddSymbolStore(RouteTable& routes, SymbolStore& store, const SymbolRouteSettings& settings) {
  RouteOptions tree = kHeavyRead;
  tree.wholeTree = true;
  routes.Get(std::string(kPrefix), [&store](const WebRequest& request, WebAnswer& answer) {
    ServeFile(store, request, answer);
  }, tree);
  BodyLimit limit;
  limit.maxBytes = static_cast<size_t>(settings.maxFileBytes);
  limit.deadline = settings.baseDeadline;
  limit.deadlineBytesPerSecond = kDeadlineBytesPerSecond;
  limit.leastBytesPerSecond = kPaceBytesPerSecond;
  routes.Put(std::string(kPrefix), limit, [&store, stored = settings.stored](const WebRequest& head, WebAnswer& refusal) -> std::unique_ptr<BodySink> {
    const std::optional<symbols::StorePath> place = PlaceOf(head);
    if (!place) {
      refusal.status = 400;
      refusal.SetContent("not a place in the store's layout: /symbols/NAME/ID/NAME\n", "text/plain; charset=utf-8");
      return nullptr;
    }
    SymbolUploadStart start = store.Begin(*place, std::stoull(head.Header("Content-Length")));
    if (!start.upload) {
      refusal = AnswerFor(start.refusal);
      return nullptr;
    }
    std::function<void()> told;
    if (stored) told = [stored, id = place->id] { stored(id); };
    return std::make_unique<SymbolSink>(std::move(start.upload), store.Root() / place->name / place->id,
                                        std::move(told));
  }, tree);
  if (settings.hasRoom) {
    routes.AddAdmissionCheck(kPrefix, [hasRoom = settings.hasRoom](const WebRequest& head) -> std::optional<WebAnswer> {
      // The head has a Content-Length, a plain number, or it would not have come this far.
      if (hasRoom(std::stoull(head.Header("Content-Length")))) return std::nullopt;
      WebAnswer answer;
      answer.status = 503;
      answer.SetHeader("Retry-After", "300");
      answer.SetContent("the disk is under its free-space floor; try again later\n", "text/plain; charset=utf-8");
      return answer;
    });
  }
  routes.Get("/api/symbols", [&store](const WebRequest& request, WebAnswer& answer) {
    ListSymbols(store, request, answer);
  }, kHeavyRead);
}

}  // namespace qora::collector
