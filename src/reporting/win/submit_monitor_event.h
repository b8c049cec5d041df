#pragma once

namespace qora {

// Sends one monitor event to port 80 of the web server as a single HTTP/1.0 GET on a fresh
// connection. The answer is never read: true once the request was handed to the network. The extra
// value is empty unless the agent reports the client's version.
bool SubmitMonitorEvent(const char* csid, const char* cid, const char* event, const char* extra = "");

}  // namespace qora
