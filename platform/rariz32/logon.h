// The logon of a connection and the later authentication of a user.
#pragma once
#include "kctl.h"
#include "session.h"
#include <string>

namespace rariz {

// Fields of a logon block, already cut at their terminators.
struct LogonRequest {
    std::string server;
    std::string user;
    std::string password;
    std::string mechanism;
};

// Logs the session on (replacing what an earlier logon on it established) or leaves it as it was and
// answers a refusal code.
KctlResult LogonSession(Session& session, const LogonRequest& request);
// Checks a user's password on a logged-on session and makes it that user's on success.
KctlResult AuthenticateSession(Session& session, const std::string& user, const std::string& password);

} // namespace rariz
