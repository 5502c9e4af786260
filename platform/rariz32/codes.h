// The answers of the embedded server's entries. Every code a client can see is listed here, so that the
// README, the tests and the handlers agree. The logon of the object library turns 0x80000001 to
// 0x80000012 into the HRESULTs 0x80040001 to 0x80040012, so every refusal stays in that range.
#pragma once
#include <cstdint>

namespace rariz {

const uint32_t kOk = 0;
const uint32_t kErrBadArgument = 0x80000001;   // NULL or short buffer, wrong size word, malformed block
const uint32_t kErrBadConnection = 0x80000002; // a connection word this library never handed out
const uint32_t kErrNotLoggedOn = 0x80000003;   // a command or request before a successful logon
const uint32_t kErrNoServer = 0x80000004;      // no share configured for the server, or not a share
const uint32_t kErrRefused = 0x80000005;       // unknown user, wrong password, password-less logon not allowed
const uint32_t kErrUnknownCode = 0x80000006;   // a request or command code the server does not answer
const uint32_t kErrShareIo = 0x80000007;       // the share's files could not be read or written
const uint32_t kErrMechanism = 0x80000008;     // a logon mechanism other than "AUTH" and "ANONYMOUS"
const uint32_t kErrNoUser = 0x80000009;        // a request that needs a user on an anonymous connection
const uint32_t kErrOutsideShare = 0x8000000A;  // a path outside the share, into its SYSTEM folder, or outside the job folder
const uint32_t kErrNotFound = 0x8000000B;      // no such file, folder, group, or open remote file
const uint32_t kErrInternal = 0x80000012;      // out of memory or another fault inside the server

} // namespace rariz
