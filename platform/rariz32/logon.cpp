// Logon: find the share of the server named, then the user, by the mechanism the client chose.
#include "logon.h"
#include "accounts.h"
#include "codes.h"
#include "handlers_users.h"
#include <memory>
#include <vector>

namespace rariz {

namespace {

bool SameText(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

// kOk with the user, kErrRefused for an unknown name, kErrShareIo when the users cannot be read: a
// damaged share must not look like a wrong password.
KctlResult LookUpUser(const Share& share, const std::string& name, UserRecord& user)
{
    std::vector<UserRecord> users;
    if (!ReadUsers(share, users)) return kErrShareIo;
    for (const UserRecord& u : users) {
        if (lstrcmpiA(u.name.c_str(), name.c_str()) != 0) continue;
        user = u;
        return kOk;
    }
    return kErrRefused;
}

// Looks the user up and checks the password.
KctlResult CheckUser(const Share& share, const std::string& name, const std::string& password, UserRecord& user)
{
    if (name.empty()) return kErrRefused;
    KctlResult found = LookUpUser(share, name, user);
    if (found != kOk) return found;
    return CheckPassword(password, user.password) ? kOk : kErrRefused;
}

} // namespace

KctlResult LogonSession(Session& session, const LogonRequest& request)
{
    ShareLocation location = LocateShare(request.server);
    if (location.server.empty() || location.dir.empty()) return kErrNoServer;
    auto share = std::make_unique<Share>(location.dir);
    if (!share->Exists()) return kErrNoServer;

    LogonKind kind = LogonKind::None;
    UserRecord user;
    // "AUTH" is the mechanism when none is given; a block with neither mechanism nor password is the
    // flat API's, which sends only a server and perhaps a user.
    bool flat = request.mechanism.empty() && request.password.empty();
    if (SameText(request.mechanism, "ANONYMOUS")) {
        kind = LogonKind::Anonymous;
    } else if (flat) {
        // Without a user that is an anonymous connection. With one it is taken without password only
        // where the share trusts its local clients (anyone who reaches the share's files can read them
        // anyway), and only for an existing user.
        if (request.user.empty()) {
            kind = LogonKind::Anonymous;
        } else {
            if (!share->ReadConfig().trustedFlatLogon) return kErrRefused;
            KctlResult found = LookUpUser(*share, request.user, user);
            if (found != kOk) return found;
            kind = LogonKind::Trusted;
        }
    } else if (SameText(request.mechanism, "AUTH") && request.user.empty() && request.password.empty()) {
        // A client that logs on again without credentials names the user of its earlier flat logon in
        // the server text ("server\user"); it gets what that flat logon got, under the same trust.
        size_t slash = request.server.find('\\');
        std::string name = slash == std::string::npos ? std::string() : request.server.substr(slash + 1);
        if (name.empty() || !share->ReadConfig().trustedFlatLogon) return kErrRefused;
        KctlResult found = LookUpUser(*share, name, user);
        if (found != kOk) return found;
        kind = LogonKind::Trusted;
    } else if (request.mechanism.empty() || SameText(request.mechanism, "AUTH")) {
        KctlResult checked = CheckUser(*share, request.user, request.password, user);
        if (checked != kOk) return checked;
        kind = LogonKind::Password;
    } else {
        return kErrMechanism;
    }

    // A user's archives are made at the first logon; a share where they cannot be made refuses it.
    if (kind != LogonKind::Anonymous && !ProvisionUser(*share, user.id, user.name)) return kErrShareIo;
    session.kind = kind;
    session.server = location.server;
    session.config = share->ReadConfig();
    session.share = std::move(share);
    session.user = kind == LogonKind::Anonymous ? std::string() : user.name;
    session.userId = kind == LogonKind::Anonymous ? 0 : user.id;
    AfterLogon(session);
    return kOk;
}

KctlResult AuthenticateSession(Session& session, const std::string& name, const std::string& password)
{
    if (!session.LoggedOn()) return kErrNotLoggedOn;
    UserRecord user;
    KctlResult checked = CheckUser(*session.share, name, password, user);
    if (checked != kOk) return checked;
    if (!ProvisionUser(*session.share, user.id, user.name)) return kErrShareIo;
    session.kind = LogonKind::Password;
    session.user = user.name;
    session.userId = user.id;
    AfterLogon(session);
    return kOk;
}

} // namespace rariz
