#include "host/drop_rights.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qora::collector {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("cannot drop to --user: " + what + ": " + std::strerror(errno));
}

}  // namespace

bool RunningAsRoot() { return geteuid() == 0; }

void DropRightsTo(const std::string& user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  errno = 0;
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    if (errno == 0) errno = ENOENT;
    Fail("no user " + user);
  }
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  if (uid == 0) {
    errno = EINVAL;
    Fail(user + " is root");
  }
  // Groups first, then the group, then the user: once the uid is gone, the rest could not be changed.
  if (setgroups(0, nullptr) != 0) Fail("setgroups");
  if (setgid(gid) != 0) Fail("setgid");
  if (setuid(uid) != 0) Fail("setuid");
  uid_t realUid, effectiveUid, savedUid;
  gid_t realGid, effectiveGid, savedGid;
  getresuid(&realUid, &effectiveUid, &savedUid);
  getresgid(&realGid, &effectiveGid, &savedGid);
  errno = EPERM;
  if (realUid != uid || effectiveUid != uid || savedUid != uid) Fail("the uid did not change");
  if (realGid != gid || effectiveGid != gid || savedGid != gid) Fail("the gid did not change");
  if (getgroups(0, nullptr) != 0) Fail("supplementary groups are left");
  if (setuid(0) == 0) Fail("root could be taken back");
}

}  // namespace qora::collector
