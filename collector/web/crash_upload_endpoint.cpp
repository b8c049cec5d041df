#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/protocol/crash_contract.h"
#include "crash/crash_upload.h"
#include "store/store_error.h"
#include "web/crash_routes.h"

namespace qora::collector {
namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Plain(WebAnswer& answer, int status, const std::string& text) {
  answer.status = status;
  answer.SetContent(text + "\n", "text/plain");
}

void Later(WebAnswer& answer, const std::string& why) {
  answer.SetHeader("Retry-After", "300");
  Plain(answer, 503, why + "; not stored, try again later");
}

std::string Line(const std::string& name, const std::string& help, const char* type, uint64_t value) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
         std::to_string(value) + "\n";
}

}  // namespace

std::string DumpMetrics(const DumpStats& stats) {
  return Line("qora_dump_bytes", "bytes of the dump files kept", "gauge", stats.keptBytes) +
         Line("qora_dump_unreadable_bytes", "bytes of the unreadable dump files kept", "gauge",
              stats.keptUnreadableBytes) +
         Line("qora_dump_quota_bytes", "the most bytes the dump files may hold", "gauge", stats.quotaBytes) +
         Line("qora_dump_files_dropped_total", "dump files dropped by the quota, retention or the group cap (rows stay)",
              "counter", stats.droppedFiles) +
         Line("qora_uploads_refused_quota_total", "crash uploads refused (503) for want of room within the quota",
              "counter", stats.refusedFull);
}

void AddCrashUpload(RouteTable& routes, CrashService& crashes, PeerRateLimit& rate, FreeSpaceFloor& disk,
                    const CrashUploadSettings& settings) {
  routes.Post(kCrashUploadPath, BodyLimit{settings.maxDumpBytes, settings.deadline},
              [&crashes, &disk, settings](const WebRequest& request, WebAnswer& answer) {
                // The body's limit is the route's; checked again here so that this handler's promise
                // holds whatever layer fed it.
                if (request.body.size() > settings.maxDumpBytes) return Plain(answer, 413, "dump too large");
                // Checked again with the room held, for uploads read at the same time: together they
                // must not pass the floor either.
                std::optional<FreeSpaceFloor::Reservation> room = disk.Reserve(request.body.size());
                if (!room) return Later(answer, "too little free disk space");
                const UploadReading reading = ReadCrashUpload(request.Header("Content-Type"), request.body);
                if (!reading.upload) return Plain(answer, 400, reading.why);
                const CrashUpload& upload = *reading.upload;
                try {
                  CrashReceipt receipt{request.receivedAtMs, request.peer, upload.cid, upload.csid,
                                       upload.product, upload.version, upload.dump};
                  // The room goes once the file is on the disk, whose reading counts it from then on:
                  // held while the row waits its turn, it would turn away uploads that fit.
                  receipt.fileWritten = [&room] { room.reset(); };
                  const CrashWriter::Stored stored = crashes.Store(receipt);
                  Plain(answer, 200,
                        "stored crash " + std::to_string(stored.id) +
                            (stored.analysis.readable ? " " + stored.analysis.signatureId
                                                      : ", unreadable: " + stored.analysis.problem));
                } catch (const DumpsFullError&) {
                  Later(answer, "no room within the dump quota");
                } catch (const std::exception& error) {
                  // The sender keeps its dump and tries again later.
                  std::cerr << "qora-collector: a crash upload was not stored: " << error.what() << std::endl;
                  Plain(answer, 503, "not stored; try again later");
                }
              },
              // An uploader that shuts its side down once the body is out still reads the answer, and
              // its body is still there to read: carried out, not skipped as gone.
              RouteOptions{true, true});
  // A disk at its floor refuses the upload from its head: not a byte of the body is read, and no
  // allowance is spent on an upload that could not be kept.
  routes.AddAdmissionCheck(kCrashUploadPath, [&disk](const WebRequest& head) -> std::optional<WebAnswer> {
    const std::string length = head.Header("Content-Length");
    if (disk.UploadsAllowed(std::strtoull(length.c_str(), nullptr, 10))) return std::nullopt;
    WebAnswer answer;
    Later(answer, "too little free disk space");
    return answer;
  });
  // The allowance is taken from the head: a sender past it never gets to send a body, so its uploads
  // cannot hold the collector's connections or memory. A body that then never comes still spent it.
  routes.AddAdmissionCheck(kCrashUploadPath, [&rate](const WebRequest& head) -> std::optional<WebAnswer> {
    if (rate.Allow(head.peer, SteadyMs())) return std::nullopt;
    WebAnswer answer;
    answer.SetHeader("Retry-After", "60");
    Plain(answer, 429, "too many uploads from this address; try again later");
    return answer;
  });
}

}  // namespace qora::collector
