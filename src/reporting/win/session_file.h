#pragma once

#include "reporting/client_session.h"
#include "reporting/session_path.h"

namespace qora {

// The session file that the client writes: "<application data>\QORA\client_session.txt", or empty
// text when the shell knows no application-data folder.
void ClientSessionPath(SessionPathText& path);

// Deletes the session file left by an earlier run, so that it cannot pass for this run's session.
void DeleteStaleClientSession();

// Reads the session file once. True when it was read and its client id found; the identifiers then
// hold what the parse reached. A file that is missing or cannot be read changes nothing.
bool ReadClientSession(ClientSession& session);

}  // namespace qora
