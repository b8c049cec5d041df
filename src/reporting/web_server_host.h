#pragma once

namespace qora {

// The web server that receives the monitor events and serves the repair page, always on port 80.
// Chosen when the agent is built (the CMake cache variable QORA_WEB_SERVER_HOST).
extern const char kWebServerHost[];

}  // namespace qora
