#include <fstream>

#include "collector_client.h"
#include "commands.h"
#include "common/console/progress_line.h"
#include "upload_plan.h"

namespace qora::symbols_tool {

namespace {

// The password is the file's first line, without its line end.
std::optional<std::string> ReadPassword(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The first line of an answer's text, for a report line.
std::string Why(const CollectorClient::Answer& answer) {
  std::string text = answer.text.substr(0, answer.text.find_first_of("\r\n"));
  if (answer.status == 0) return "no answer from the collector: " + text;
  std::string why = "the collector answered " + std::to_string(answer.status);
  if (answer.status == 401) why += " (a wrong or missing --password-file)";
  return text.empty() ? why : why + ": " + text;
}

}  // namespace

int RunUpload(const UploadOptions& options, std::ostream& out, std::ostream& err) {
  std::optional<std::string> password;
  if (options.passwordFile) {
    password = ReadPassword(*options.passwordFile);
    if (!password) {
      err << "qora-symbols: " << *options.passwordFile << ": cannot be read\n";
      return kExitUsage;
    }
  }
  std::vector<std::filesystem::path> paths(options.paths.begin(), options.paths.end());
  const UploadPlan plan = PlanUploads(ScanPaths(paths));
  std::vector<std::string> failures = plan.failures;

  uint64_t totalBytes = 0;
  for (const PlannedUpload& upload : plan.uploads) totalBytes += upload.size;
  CollectorClient client(options.collector, password);
  ProgressLine progress("uploading", plan.uploads.size(), totalBytes);
  uint64_t done = 0, doneBytes = 0, stored = 0, present = 0;
  for (const PlannedUpload& upload : plan.uploads) {
    progress.Show(done, doneBytes);
    const std::string place = upload.Place();
    const CollectorClient::Answer head = client.Head(place);
    if (head.status == 200) {
      ++present;
    } else if (head.status != 404) {
      failures.push_back(upload.path.string() + ": asking for " + place + ": " + Why(head));
    } else {
      const CollectorClient::Answer put = client.Put(
          place, upload.path, upload.size, [&](uint64_t sent) { progress.Show(done, doneBytes + sent); });
      if (put.status == 200 || put.status == 201 || put.status == 204) {
        ++stored;
      } else if (put.status == 409) {
        ++present;  // stored by another upload since the question
      } else {
        failures.push_back(upload.path.string() + ": storing " + place + ": " + Why(put));
      }
    }
    ++done;
    doneBytes += upload.size;
  }
  progress.Show(done, doneBytes);
  progress.Clear();
  for (const std::string& failure : failures) err << "qora-symbols: " << failure << "\n";
  out << stored << " stored, " << present << " already in the store, " << failures.size() << " failed\n";
  return failures.empty() ? kExitDone : kExitFailed;
}

}  // namespace qora::symbols_tool
