#pragma once

#include <optional>
#include <string>

namespace qora::collector::test {

// The crash requests the tests send the real collector: the agent's upload of a dump
// (common/protocol/crash_contract.h), and a person's change of a group's state on the admin pages.

// The boundary of every form built here.
inline const std::string kFormBoundary = "qora-test-form-7d2e";

// One part of a form: a field, or with a file name a file of octets.
std::string FormPart(const std::string& name, const std::string& value, const std::string& fileName = "");

// The fields the agent sends beside the dump, in this order.
struct UploadFields {
  std::string cid = "1234";
  std::optional<std::string> csid = "5678";  // none: its part is left out
  std::string product = "QORAClient";
  std::string version = "4.2.1.907";
};

// A whole form: the dump as the file crash.dmp, then the fields, then the closing boundary.
std::string CrashForm(const std::string& dump, const UploadFields& fields = {});

// POST /crash_upload of a dump in crash group `group`: the typical x86 crash, at an address of that
// group's own.
std::string GroupCrashUpload(int group, const UploadFields& fields);

// POST /crash_upload carrying a form, or, with `forwardedFor`, as a reverse proxy passes it on for
// that sender.
std::string CrashUploadRequest(const std::string& form, const std::string& forwardedFor = "");

// A state change of a group (a JSON body such as {"state": "resolved", "release": "3.1.0.1"}) from the
// admin listener's own page, as its buttons send it: the whole answer.
std::string PostGroupState(int adminPort, const std::string& signatureId, const std::string& body);

}  // namespace qora::collector::test
