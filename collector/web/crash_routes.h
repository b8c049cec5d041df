#pragma once

#include <chrono>
#include <cstddef>

#include <nlohmann/json.hpp>
#include <string>

#include "alerts/admin_write_check.h"
#include "http/peer_rate_limit.h"
#include "http/route_table.h"
#include "service/free_space_floor.h"
#include "service/crash_service.h"

namespace qora::collector {

struct CrashUploadSettings {
  size_t maxDumpBytes = 8 << 20;  // the whole body: the dump and the form around it
  std::chrono::milliseconds deadline{60000};  // for the whole body, however it trickles in
};

// POST /crash_upload on the public listener: the agent's multipart form. Answers 200 only once the
// dump's file and row are durable (an unreadable dump too: it is kept, marked), 400 for a form that
// breaks the rules, 413 past the size limit, 429 past the peer's rate, 503 when it cannot store: a
// filesystem at its free-space floor (told from the head, before a byte of the body is read), no
// room within the dump quota, or the database away. The agent keeps its dump and sends it again.
void AddCrashUpload(RouteTable& routes, CrashService& crashes, PeerRateLimit& rate, FreeSpaceFloor& disk,
                    const CrashUploadSettings& settings);

// The dump files' gauges and counters for /metrics.
std::string DumpMetrics(const DumpStats& stats);

// On the admin listener: /crashes (the groups of one state, unresolved by default, with buttons that
// change a group's state), /crashes/<signature id> (a group's dumps with their frames, its state and
// history), /dumps/<crash id> (the raw dump), /api/crashes[?state=] and /api/crashes/<signature id>.
void AddCrashPages(RouteTable& routes, CrashReader& reader);

// POST /api/crashes/<signature id>/state on the admin listener: {"state": "resolved", "release":
// "3.1.0.5"} sets the group's state and answers the group as /api/crashes/<id> does (without its
// dumps). CheckAdminWrite runs on the head, before the body is read: 403 for a write that a page of
// another site could have sent, 415 without a JSON type. Then 400 for a body ReadStateChange refuses,
// 404 for an unknown group.
void AddCrashStateEndpoint(RouteTable& routes, CrashWriter& writer, CrashReader& reader, const AdminSite& site);

// A group as the JSON API shows it, and whether a path segment can name one.
nlohmann::json CrashGroupJson(const CrashGroup& group);
bool IsCrashGroupId(const std::string& id);

}  // namespace qora::collector
