#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "host/scoped_fd.h"
#include "journal/epoch.h"

namespace qora::collector {
namespace {

namespace fs = std::filesystem;

constexpr char kSegmentPrefix[] = "segment-";
constexpr char kSegmentSuffix[] = ".qj";
constexpr char kMarkerName[] = "forwarded";
constexpr uint64_t kSmallestSegment = 4096;
constexpr uint64_t kLargestSegment = uint64_t{64} << 20;
constexpr size_t kReadChunk = 256 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("journal: " + what + ": " + std::strerror(errno));
}

std::string SegmentName(uint64_t number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(number));
  return std::string(kSegmentPrefix) + digits + kSegmentSuffix;
}

std::optional<uint64_t> SegmentNumber(const std::string& name) {
  const std::string prefix = kSegmentPrefix;
  const std::string suffix = kSegmentSuffix;
  if (name.size() != prefix.size() + 20 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  uint64_t number = 0;
  for (size_t i = prefix.size(); i < prefix.size() + 20; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return number;
}

bool WriteAll(int fd, const std::string& bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes, uint64_t offset, size_t count) {
  bytes.resize(count);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The payload length at the start of a record's bytes (at least its header's eight are there).
size_t LengthField(const std::string& bytes) {
  size_t length = 0;
  for (size_t i = 0; i < 4; ++i) length |= static_cast<size_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return std::min(length, kLongestPayload);
}

void SyncDirectory(const std::string& directory) {
  const ScopedFd folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) fsync(folder.get());
}

}  // namespace

Journal::Journal(JournalOptions options) : options_(std::move(options)) {
  if (options_.segmentBytes == 0) {
    options_.segmentBytes = std::clamp(options_.limitBytes / 8, kSmallestSegment, kLargestSegment);
  }
  stats_.limitBytes = options_.limitBytes;
  std::error_code error;
  fs::create_directories(options_.directory, error);
  if (error) throw std::runtime_error("journal: cannot create " + options_.directory + ": " + error.message());
  // Members, so that a recovery that throws closes what it opened.
  markerFd_.Reset(open((options_.directory + "/" + kMarkerName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!markerFd_.valid()) Fail("cannot open " + options_.directory + "/" + kMarkerName);
  epoch_ = DrawEpoch();
  Recover();
  if (!StartSegment()) Fail("cannot start a segment in " + options_.directory);
  writer_ = std::thread([this] { Run(); });
}

Journal::~Journal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  durable_.notify_all();
  writer_.join();
}

void Journal::Recover() {
  std::optional<JournalPosition> marker;
  std::string slots;
  if (ReadAll(markerFd_.get(), slots, 0, 2 * kMarkerSlotBytes)) {
    for (size_t slot = 0; slot < 2; ++slot) {
      const auto position = DecodeMarkerSlot(std::string_view(slots).substr(slot * kMarkerSlotBytes));
      if (position && (!marker || *marker < *position)) marker = position;
    }
  }
  std::vector<uint64_t> numbers;
  for (const auto& entry : fs::directory_iterator(options_.directory)) {
    if (const auto number = SegmentNumber(entry.path().filename().string())) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  for (uint64_t number : numbers) {
    lastNumber_ = std::max(lastNumber_, number);
    const std::string path = options_.directory + "/" + SegmentName(number);
    if (marker && number < marker->segment) {
      unlink(path.c_str());  // forwarded; its deletion was lost in a crash
      continue;
    }
    const ScopedFd segmentFile(open(path.c_str(), O_RDWR | O_CLOEXEC));
    const int fd = segmentFile.get();
    if (fd < 0) Fail("cannot open " + path);
    struct stat info {};
    fstat(fd, &info);
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    std::string bytes;
    const bool read = ReadAll(fd, bytes, 0, fileSize);
    const auto header = read ? DecodeSegmentHeader(bytes) : std::nullopt;
    if (!header) {
      // Torn while it was being created: no record in it was ever reported durable.
      unlink(path.c_str());
      stats_.cutBytes += fileSize;
      std::cerr << "qora-collector: journal: removed " << path << ", whose header is incomplete\n";
      continue;
    }
    Segment segment{number, path, header->epoch, header->firstSeq, kSegmentHeaderBytes, 0};
    uint64_t expected = header->firstSeq;
    while (segment.size < fileSize) {
      const FrameRead frame = ReadFrame(std::string_view(bytes).substr(segment.size));
      if (frame.state != FrameState::Whole || frame.seq != expected) break;
      if (!marker || number > marker->segment || segment.size >= marker->offset) {
        ++stats_.pendingRecords;
        stats_.pendingBytes += frame.size;
      }
      segment.size += frame.size;
      ++segment.records;
      ++expected;
    }
    if (segment.size < fileSize) {
      stats_.cutBytes += fileSize - segment.size;
      std::cerr << "qora-collector: journal: cut " << (fileSize - segment.size) << " torn or corrupt bytes off " << path
                << " at offset " << segment.size << "\n";
      if (ftruncate(fd, static_cast<off_t>(segment.size)) != 0 || fdatasync(fd) != 0) Fail("cannot cut " + path);
    }
    stats_.fileBytes += segment.size;
    segments_.push_back(std::move(segment));
  }
  stats_.recovered = stats_.pendingRecords;
  if (marker && !segments_.empty() && segments_.front().number == marker->segment) {
    forwardedTo_ = *marker;
  } else if (!segments_.empty()) {
    forwardedTo_ = JournalPosition{segments_.front().number, kSegmentHeaderBytes};
  }
}

bool Journal::StartSegment() {
  const uint64_t number = lastNumber_ + 1;
  const std::string path = options_.directory + "/" + SegmentName(number);
  ScopedFd file(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) return false;
  const std::string header = EncodeSegmentHeader(SegmentHeader{epoch_, nextSeq_});
  if (!WriteAll(file.get(), header, 0) || fdatasync(file.get()) != 0) {
    file.Reset();
    unlink(path.c_str());
    return false;
  }
  // The new file's name must be on disk before any record in it is reported durable.
  SyncDirectory(options_.directory);
  lastNumber_ = number;
  ScopedFd previous;  // closed once the lock is let go
  {
    std::lock_guard<std::mutex> lock(mutex_);
    segments_.push_back(Segment{number, path, epoch_, nextSeq_, kSegmentHeaderBytes, 0});
    stats_.fileBytes += kSegmentHeaderBytes;
    if (forwardedTo_.segment == 0) forwardedTo_ = JournalPosition{number, kSegmentHeaderBytes};
    previous = std::move(activeFd_);
    activeFd_ = std::move(file);
  }
  return true;
}

AppendResult Journal::Append(const Record& record) {
  std::string body = EncodeBody(record);
  if (body.empty()) return AppendResult::Failed;
  const uint64_t frameBytes = kFrameHeaderBytes + 8 + body.size();
  std::future<AppendResult> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return AppendResult::Failed;
    // Room for the record, and for the header of a segment it may have to start.
    if (stats_.fileBytes + reservedBytes_ + frameBytes + kSegmentHeaderBytes > options_.limitBytes) {
      ++stats_.refusedFull;
      ReportFull();
      return AppendResult::Full;
    }
    reservedBytes_ += frameBytes;
    pending_.push_back(Pending{std::move(body), {}});
    done = pending_.back().done.get_future();
  }
  queued_.notify_one();
  return done.get();
}

void Journal::ReportFull() {
  ++refusedSinceReport_;
  const auto now = std::chrono::steady_clock::now();
  if (lastFullReport_ != std::chrono::steady_clock::time_point{} && now - lastFullReport_ < std::chrono::minutes(1)) {
    return;
  }
  std::cerr << "qora-collector: the journal is full (" << stats_.fileBytes << " of " << options_.limitBytes
            << " bytes): refused " << refusedSinceReport_ << " records since the last report\n";
  lastFullReport_ = now;
  refusedSinceReport_ = 0;
}

void Journal::Run() {
  for (;;) {
    std::deque<Pending> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopping, and nothing left to write
      batch.swap(pending_);
    }
    size_t next = 0;
    while (next < batch.size()) {
      // As many records as fit in the active segment, written with one write and one sync. Only this
      // thread adds segments or grows the last one, and the forwarder never removes the last one.
      Segment* activeSegment = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        activeSegment = &segments_.back();
      }
      Segment& active = *activeSegment;
      const uint64_t firstSeq = nextSeq_;
      const size_t first = next;
      std::string buffer;
      while (next < batch.size()) {
        std::string frame = EncodeFrame(nextSeq_, batch[next].body);
        const bool segmentHasRecords = active.records > 0 || !buffer.empty();
        if (segmentHasRecords && active.size + buffer.size() + frame.size() > options_.segmentBytes) break;
        buffer += frame;
        ++nextSeq_;
        ++next;
      }
      if (buffer.empty()) {
        if (StartSegment()) continue;
        // No new segment (the disk is full, say): what is left of this batch cannot be written.
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.lastWriteFailed = true;
        ++failures_;
        for (size_t i = next; i < batch.size(); ++i) {
          reservedBytes_ -= kFrameHeaderBytes + 8 + batch[i].body.size();
          ++stats_.failedWrites;
          batch[i].done.set_value(AppendResult::Failed);
        }
        break;
      }
      const bool written = WriteAll(activeFd_.get(), buffer, active.size) && fdatasync(activeFd_.get()) == 0;
      if (!written) {
        // Whatever part did reach the file is cut off, and its sequence numbers are used again.
        if (ftruncate(activeFd_.get(), static_cast<off_t>(active.size)) != 0) {
          std::cerr << "qora-collector: journal: cannot cut a failed write: " << std::strerror(errno) << "\n";
        }
        nextSeq_ = firstSeq;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = first; i < next; ++i) reservedBytes_ -= kFrameHeaderBytes + 8 + batch[i].body.size();
        const uint64_t count = next - first;
        if (written) {
          active.size += buffer.size();
          active.records += count;
          stats_.fileBytes += buffer.size();
          stats_.pendingRecords += count;
          stats_.pendingBytes += buffer.size();
          stats_.appended += count;
          stats_.lastWriteFailed = false;
        } else {
          stats_.failedWrites += count;
          stats_.lastWriteFailed = true;
          ++failures_;
        }
      }
      if (written) durable_.notify_all();
      for (size_t i = first; i < next; ++i) {
        batch[i].done.set_value(written ? AppendResult::Durable : AppendResult::Failed);
      }
    }
  }
}

JournalBatch Journal::Peek(size_t maxRecords, size_t maxBytes) {
  JournalBatch batch;
  std::vector<Segment> segments;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.end = forwardedTo_;
    for (const Segment& segment : segments_) {
      if (segment.number >= forwardedTo_.segment) segments.push_back(segment);
    }
  }
  for (size_t s = 0; s < segments.size(); ++s) {
    const Segment& segment = segments[s];
    if (segment.number > batch.end.segment) batch.end = JournalPosition{segment.number, kSegmentHeaderBytes};
    if (readSegment_ != segment.number) {
      readFd_.Reset();
      readFd_.Reset(open(segment.path.c_str(), O_RDONLY | O_CLOEXEC));
      readSegment_ = readFd_.valid() ? segment.number : 0;
      if (!readFd_.valid()) {
        std::cerr << "qora-collector: journal: cannot read " << segment.path << ": " << std::strerror(errno) << "\n";
        return batch;
      }
    }
    while (batch.end.offset < segment.size && batch.records.size() < maxRecords && batch.bytes < maxBytes) {
      std::string bytes;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(segment.size - batch.end.offset, kReadChunk));
      if (!ReadAll(readFd_.get(), bytes, batch.end.offset, want)) return batch;
      size_t at = 0;
      while (at < bytes.size() && batch.records.size() < maxRecords && batch.bytes < maxBytes) {
        FrameRead frame = ReadFrame(std::string_view(bytes).substr(at));
        if (frame.state == FrameState::Torn && at == 0) {
          // One record longer than a chunk: read exactly that record.
          std::string whole;
          if (!ReadAll(readFd_.get(), whole, batch.end.offset, kFrameHeaderBytes + LengthField(bytes))) return batch;
          frame = ReadFrame(whole);
        }
        if (frame.state == FrameState::Torn) break;  // the rest comes with the next chunk
        if (frame.state == FrameState::Corrupt) {
          // Damaged after the start's check (the disk, or a hand): skip the rest of this segment.
          std::cerr << "qora-collector: journal: " << segment.path << " is damaged at offset " << batch.end.offset
                    << "; the rest of it is skipped\n";
          batch.end.offset = segment.size;
          break;
        }
        batch.records.push_back(StampedRecord{RecordId{segment.epoch, static_cast<int64_t>(frame.seq)},
                                              std::move(frame.record)});
        batch.bytes += frame.size;
        batch.end.offset += frame.size;
        at += frame.size;
      }
    }
    if (batch.records.size() >= maxRecords || batch.bytes >= maxBytes) break;
  }
  return batch;
}

void Journal::Forwarded(const JournalBatch& batch) {
  std::vector<std::string> done;
  JournalPosition marker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    forwardedTo_ = batch.end;
    stats_.pendingRecords -= std::min<uint64_t>(stats_.pendingRecords, batch.records.size());
    stats_.pendingBytes -= std::min<uint64_t>(stats_.pendingBytes, batch.bytes);
    stats_.forwarded += batch.records.size();
    // Segments wholly forwarded go, except the one being appended to.
    while (segments_.size() > 1) {
      const Segment& oldest = segments_.front();
      const bool passed = oldest.number < forwardedTo_.segment ||
                          (oldest.number == forwardedTo_.segment && forwardedTo_.offset >= oldest.size);
      if (!passed) break;
      done.push_back(oldest.path);
      stats_.fileBytes -= oldest.size;
      segments_.pop_front();
      if (forwardedTo_.segment < segments_.front().number) {
        forwardedTo_ = JournalPosition{segments_.front().number, kSegmentHeaderBytes};
      }
    }
    marker = forwardedTo_;
  }
  WriteMarker(marker);
  for (const std::string& path : done) {
    if (readFd_.valid() && path == options_.directory + "/" + SegmentName(readSegment_)) {
      readFd_.Reset();
      readSegment_ = 0;
    }
    unlink(path.c_str());
  }
}

void Journal::WriteMarker(const JournalPosition& position) {
  const uint64_t slot = markerWrites_++ % 2;
  if (!WriteAll(markerFd_.get(), EncodeMarkerSlot(position), slot * kMarkerSlotBytes)) {
    std::cerr << "qora-collector: journal: cannot note the forwarded position: " << std::strerror(errno) << "\n";
  }
}

bool Journal::WaitForRecords(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return durable_.wait_for(lock, timeout, [this] { return stopping_ || stats_.pendingRecords > 0; }) &&
         stats_.pendingRecords > 0;
}

void Journal::ProbeAfterFailure() {
  uint64_t failures = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!stats_.lastWriteFailed || now - lastProbe_ < std::chrono::milliseconds(250)) return;
    lastProbe_ = now;
    failures = failures_;
  }
  // About what a batch of events takes, written and synced the way a segment is.
  const std::string probe = options_.directory + "/probe";
  bool written = false;
  {
    const ScopedFd file(open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid()) return;
    written = WriteAll(file.get(), std::string(4096, '\0'), 0) && fdatasync(file.get()) == 0;
  }
  unlink(probe.c_str());
  if (!written) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (failures_ == failures) stats_.lastWriteFailed = false;
}

JournalStats Journal::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace qora::collector
