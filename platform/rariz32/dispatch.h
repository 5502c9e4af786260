// Every request code (command 0) and every other transport command goes through one table to its
// handler. A handler lives in the file of its area (handlers_*.cpp); adding one means writing the
// function and adding its line to the table in dispatch.cpp.
#pragma once
#include "kctl.h"
#include "session.h"
#include <cstdint>

namespace rariz {

// One call of the command entry, checked before a handler sees it: for command 0 the request is a
// private copy and the reply area holds at least one whole block.
struct Call {
    Session& session;
    uint32_t command;
    void* buffer1;
    int32_t length1;
    void* buffer2;
    int32_t length2;
    const RequestBlock* request; // command 0: the request as the client sent it
    RequestBlock* reply;         // command 0: the reply, prefilled from the request; written back on success
};

typedef KctlResult (*Handler)(Call& call);

enum class Channel { Request, Command };

// Who may call a handler: any logged-on connection, or only one with a user.
enum class Needs { Logon, User };

struct DispatchEntry {
    Channel channel;
    uint32_t code;
    Needs needs;
    Handler handler;
};

// Runs the command entry's call: checks the connection, the buffers and the logon, finds the handler
// and answers kErrUnknownCode when there is none. Never throws.
KctlResult Dispatch(KctlConnection connection, uint32_t code, void* buffer1, int32_t length1, void* buffer2,
                    int32_t length2);

// Helpers for handlers.
// Puts a text with its terminator into the reply data (cut to fit) and sets the data length.
void SetReplyText(RequestBlock& reply, const std::string& text);
// Puts bytes into the reply data (cut to fit) and sets the data length.
void SetReplyData(RequestBlock& reply, const void* data, size_t length);
// Copies a text with its terminator into a caller's buffer of the given length, cut to fit.
void CopyTextOut(void* buffer, int32_t length, const std::string& text);

// Handlers, by area.
// handlers_server.cpp: server information, long values, system paths, session values.
KctlResult RequestServerInfo(Call& call);   // request 80
KctlResult RequestGetLong(Call& call);      // request 17
KctlResult RequestCalculate(Call& call);    // request 19
KctlResult RequestSystemPath(Call& call);   // request 24
KctlResult CommandSystemPath(Call& call);   // command 3
KctlResult CommandSessionValue(Call& call); // command 20
KctlResult CommandLogonValue(Call& call);   // command 21

} // namespace rariz
