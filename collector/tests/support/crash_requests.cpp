#include "support/crash_requests.h"

#include "common/protocol/crash_contract.h"
#include "minidump_builder.h"
#include "support/raw_client.h"

namespace qora::collector::test {

std::string FormPart(const std::string& name, const std::string& value, const std::string& fileName) {
  std::string part = "--" + kFormBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (!fileName.empty()) part += "; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream";
  return part + "\r\n\r\n" + value + "\r\n";
}

std::string GroupCrashUpload(int group, const UploadFields& fields) {
  qora::test::DumpPlan plan = qora::test::TypicalCrash(CpuArchitecture::X86);
  plan.exception.address += 0x10 * static_cast<uint64_t>(group);
  return CrashUploadRequest(CrashForm(std::string(qora::test::BuildMinidump(plan).view()), fields));
}

std::string CrashForm(const std::string& dump, const UploadFields& fields) {
  std::string form = FormPart(kUploadDumpField, dump, "crash.dmp") + FormPart(kUploadCidField, fields.cid);
  if (fields.csid) form += FormPart(kUploadCsidField, *fields.csid);
  return form + FormPart(kUploadProductField, fields.product) + FormPart(kUploadVersionField, fields.version) + "--" +
         kFormBoundary + "--\r\n";
}

std::string CrashUploadRequest(const std::string& form, const std::string& forwardedFor) {
  return "POST " + std::string(kCrashUploadPath) + " HTTP/1.0\r\n" +
         (forwardedFor.empty() ? "" : "X-Forwarded-For: " + forwardedFor + "\r\n") +
         "Content-Type: multipart/form-data; boundary=" + kFormBoundary +
         "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

std::string PostGroupState(int adminPort, const std::string& signatureId, const std::string& body) {
  const std::string own = "127.0.0.1:" + std::to_string(adminPort);
  return SendRaw(adminPort,
                 "POST /api/crashes/" + signatureId + "/state HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body,
                 Ending::ReadAnswer);
}

}  // namespace qora::collector::test
