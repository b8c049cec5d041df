#include "journal/quarantine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "events/utf8_text.h"
#include "host/scoped_fd.h"
#include "journal/journal_format.h"

namespace qora::collector {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

nlohmann::json Fields(const Record& record) {
  if (const auto* e = std::get_if<EventRecord>(&record)) {
    return {{"kind", "event"},           {"received_at_ms", e->receivedAtMs}, {"peer", ToValidUtf8(e->peer)},
            {"cid", ToValidUtf8(e->cid)}, {"csid", ToValidUtf8(e->csid)},       {"event", ToValidUtf8(e->event)},
            {"extra", ToValidUtf8(e->extra)}};
  }
  if (const auto* r = std::get_if<RepairRecord>(&record)) {
    return {{"kind", "repair"},
            {"received_at_ms", r->receivedAtMs},
            {"peer", ToValidUtf8(r->peer)},
            {"file_name", ToValidUtf8(r->fileName)},
            {"os_version", ToValidUtf8(r->osVersion)},
            {"file_length", ToValidUtf8(r->fileLength)}};
  }
  const auto& j = std::get<RejectionRecord>(record);
  return {{"kind", "rejections"}, {"minute_start_ms", j.minuteStartMs}, {"reason", ToValidUtf8(j.reason)},
          {"count", j.count}};
}

}  // namespace

bool Quarantine::Keep(const StampedRecord& record, const std::string& error) {
  nlohmann::json line = Fields(record.record);
  line["origin"] = record.id.origin;
  line["seq"] = record.id.seq;
  line["error"] = ToValidUtf8(error);
  line["journal_bytes"] = Hex(EncodeBody(record.record));
  const std::string text = line.dump() + "\n";
  const ScopedFd file(open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!file.valid()) return false;
  const int fd = file.get();
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<size_t>(wrote);
  }
  return ok && fdatasync(fd) == 0;
}

}  // namespace qora::collector
