#include <chrono>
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

}  // namespace

void AddCrashUpload(RouteTable& routes, CrashService& crashes, PeerRateLimit& rate, const CrashUploadSettings& settings) {
  routes.Post(kCrashUploadPath, BodyLimit{settings.maxDumpBytes, settings.deadline},
              [&crashes, settings](const WebRequest& request, WebAnswer& answer) {
                // The body's limit is the route's; checked again here so that this handler's promise
                // holds whatever layer fed it.
                if (request.body.size() > settings.maxDumpBytes) return Plain(answer, 413, "dump too large");
                const UploadReading reading = ReadCrashUpload(request.Header("Content-Type"), request.body);
                if (!reading.upload) return Plain(answer, 400, reading.why);
                const CrashUpload& upload = *reading.upload;
                try {
                  const CrashWriter::Stored stored =
                      crashes.Store(CrashReceipt{request.receivedAtMs, request.peer, upload.cid, upload.csid,
                                                upload.product, upload.version, upload.dump});
                  Plain(answer, 200,
                        "stored crash " + std::to_string(stored.id) +
                            (stored.analysis.readable ? " " + stored.analysis.signatureId
                                                      : ", unreadable: " + stored.analysis.problem));
                } catch (const std::exception& error) {
                  // The sender keeps its dump and tries again later.
                  std::cerr << "qora-collector: a crash upload was not stored: " << error.what() << std::endl;
                  Plain(answer, 503, "not stored; try again later");
                }
              },
              // An uploader that shuts its side down once the body is out still reads the answer, and
              // its body is still there to read: carried out, not skipped as gone.
              RouteOptions{true, true});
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
