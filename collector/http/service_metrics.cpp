#include "http/service_metrics.h"

#include <cstdio>

#include "http/metrics_label.h"

namespace qora::collector {
namespace {

const char* CutName(Cut why) {
  switch (why) {
    case Cut::HeadTimeout: return "head_timeout";
    case Cut::AnswerDeadline: return "answer_deadline";
    case Cut::PeerLimit: return "connections_per_address";
    case Cut::HeavyQueueFull: return "heavy_queue_full";
    case Cut::MethodOrBody: return "method_or_body";
    case Cut::SenderGone: return "sender_gone";
    case Cut::SignInWait: return "sign_in_wait";
    case Cut::BodyPace: return "body_pace";
    case Cut::BodyGaveWay: return "body_gave_way";
    case Cut::Count: break;
  }
  return "other";
}

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void Describe(std::string& text, const char* name, const char* type, const char* help) {
  text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

ServiceMetrics::ServiceMetrics(std::string monitorPath, std::string repairPath)
    : monitorPath_(std::move(monitorPath)), repairPath_(std::move(repairPath)) {}

void ServiceMetrics::Answered(std::string_view surface, std::string_view path, int status, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::pair<std::string, std::string> where{std::string(surface), std::string(path)};
  if (answers_.size() >= kMostPaths && answers_.find(where) == answers_.end()) where.second = kUnrouted;
  ++answers_[where][status];
  if (path == monitorPath_ && (status == 204 || status == 503)) latestEventStored_ = status == 204;
  if (path == monitorPath_ && status == 204) {
    ++commitCount_;
    commitSeconds_ += seconds;
    for (size_t i = 0; i < kLatencyBuckets.size(); ++i) {
      if (seconds <= kLatencyBuckets[i]) ++commitBuckets_[i];
    }
  }
}

void ServiceMetrics::Rejected(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++rejected_[status];
}

void ServiceMetrics::CutShort(Cut why) { ++cuts_[static_cast<size_t>(why)]; }

std::string ServiceMetrics::Render(const Gauges& gauges) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t received = 0;
  uint64_t stored = 0;
  uint64_t repairs = 0;
  for (const auto& [where, statuses] : answers_) {
    for (const auto& [status, count] : statuses) {
      if (where.second == monitorPath_) {
        received += count;
        if (status == 204) stored += count;
      }
      if (where.second == repairPath_ && status == 200) repairs += count;
    }
  }
  std::string text;
  Describe(text, "qora_collector_events_received_total", "counter", "Monitor event requests answered or carried out.");
  text += "qora_collector_events_received_total " + std::to_string(received) + "\n";
  Describe(text, "qora_collector_events_stored_total", "counter", "Monitor events stored durably.");
  text += "qora_collector_events_stored_total " + std::to_string(stored) + "\n";
  Describe(text, "qora_collector_repair_reports_total", "counter", "Repair page visits recorded.");
  text += "qora_collector_repair_reports_total " + std::to_string(repairs) + "\n";
  Describe(text, "qora_collector_rejected_requests_total", "counter", "Requests refused as malformed, by status sent.");
  for (const auto& [status, count] : rejected_) {
    text += "qora_collector_rejected_requests_total{reason=\"" + std::to_string(status) + "\"} " +
            std::to_string(count) + "\n";
  }
  Describe(text, "qora_collector_requests_total", "counter", "Requests answered, by listener, path and status.");
  for (const auto& [where, statuses] : answers_) {
    for (const auto& [status, count] : statuses) {
      text += "qora_collector_requests_total{surface=\"" + EscapeLabelValue(where.first) + "\",path=\"" +
              EscapeLabelValue(where.second) +
              "\",status=\"" + std::to_string(status) + "\"} " + std::to_string(count) + "\n";
    }
  }
  Describe(text, "qora_collector_admin_sign_in_failures_total", "counter",
           "Requests to the admin listener with a wrong password.");
  text += "qora_collector_admin_sign_in_failures_total " + std::to_string(signInFailures_.load()) + "\n";
  Describe(text, "qora_collector_requests_cut_total", "counter", "Requests cut short or refused by a limit.");
  // What the connection fronts count themselves, beside what the service counted.
  const auto counted = [&gauges](Cut why) -> uint64_t {
    switch (why) {
      case Cut::HeadTimeout: return gauges.headTimeouts;
      case Cut::PeerLimit: return gauges.refusedForPeer;
      case Cut::BodyPace: return gauges.bodyTimeouts;
      case Cut::BodyGaveWay: return gauges.bodiesGaveWay;
      default: return 0;
    }
  };
  for (size_t i = 0; i < cuts_.size(); ++i) {
    text += std::string("qora_collector_requests_cut_total{limit=\"") + CutName(static_cast<Cut>(i)) + "\"} " +
            std::to_string(cuts_[i].load() + counted(static_cast<Cut>(i))) + "\n";
  }
  Describe(text, "qora_collector_event_commit_seconds", "histogram",
           "Time from a monitor event's head to its durable commit.");
  for (size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    text += "qora_collector_event_commit_seconds_bucket{le=\"" + Number(kLatencyBuckets[i]) + "\"} " +
            std::to_string(commitBuckets_[i]) + "\n";
  }
  text += "qora_collector_event_commit_seconds_bucket{le=\"+Inf\"} " + std::to_string(commitCount_) + "\n";
  text += "qora_collector_event_commit_seconds_sum " + Number(commitSeconds_) + "\n";
  text += "qora_collector_event_commit_seconds_count " + std::to_string(commitCount_) + "\n";
  Describe(text, "qora_collector_connections_accepted_total", "counter", "Connections accepted, by listener.");
  for (const auto& [surface, count] : gauges.acceptedConnections) {
    text += "qora_collector_connections_accepted_total{surface=\"" + EscapeLabelValue(surface) + "\"} " +
            std::to_string(count) + "\n";
  }
  Describe(text, "qora_collector_upload_body_bytes", "gauge",
           "Bytes that upload bodies hold in memory, declared lengths from their head to their answer.");
  text += "qora_collector_upload_body_bytes " + std::to_string(gauges.bodyBytesHeld) + "\n";
  Describe(text, "qora_collector_open_connections", "gauge", "Connections open now.");
  text += "qora_collector_open_connections " + std::to_string(gauges.openConnections) + "\n";
  Describe(text, "qora_collector_queued_requests", "gauge", "Requests read and waiting for a worker.");
  text += "qora_collector_queued_requests " + std::to_string(gauges.queuedRequests) + "\n";
  Describe(text, "qora_collector_queued_heavy_reads", "gauge", "Heavy reads waiting for their pool.");
  text += "qora_collector_queued_heavy_reads " + std::to_string(gauges.queuedHeavyReads) + "\n";
  return text;
}

}  // namespace qora::collector
