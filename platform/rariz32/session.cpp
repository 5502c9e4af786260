// The table of open connections of this process.
#include "session.h"
#include <map>

namespace rariz {

namespace {

// Guards both the table and the next number, so two opens never get the same id.
std::mutex g_sessionsLock;
std::map<KctlConnection, std::shared_ptr<Session>> g_sessions;
// Numbers start at 1, so the id 0 a Session starts with never names an open one.
KctlConnection g_nextId = 1;

} // namespace

KctlConnection OpenSession()
{
    auto session = std::make_shared<Session>();
    std::lock_guard<std::mutex> guard(g_sessionsLock);
    session->id = g_nextId++;
    g_sessions[session->id] = session;
    return session->id;
}

std::shared_ptr<Session> FindSession(KctlConnection id)
{
    std::lock_guard<std::mutex> guard(g_sessionsLock);
    auto it = g_sessions.find(id);
    // Hands out shared ownership, so a session found here outlives a CloseSession that erases it
    // meanwhile.
    return it == g_sessions.end() ? nullptr : it->second;
}

bool CloseSession(KctlConnection id)
{
    std::lock_guard<std::mutex> guard(g_sessionsLock);
    return g_sessions.erase(id) != 0;
}

} // namespace rariz
