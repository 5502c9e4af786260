// The fake transport library's script and record. The test owns a file mapping named for its process;
// the fake opens it on every call, so the record outlives the fake's own loading and unloading.
#pragma once
#include "kctl.h"
#include <cstdio>

const int kFakeScriptedReplies = 32;
const int kFakeRecordedRequests = 64;
// Bytes beyond one block: a reply area of 2048 bytes, or a request longer than a block.
const int kFakeTailSize = 2048 - 576;

struct FakeScriptedReply {
    KctlResult result;
    RequestBlock reply;
    uint8_t tail[kFakeTailSize]; // what follows the block in a reply area longer than 576 bytes
};

struct FakeRecordedRequest {
    uint32_t code;
    int32_t length1;
    int32_t length2;
    uint32_t reserved;
    KctlConnection connection;
    RequestBlock block;
    uint8_t tail[kFakeTailSize]; // what followed the block in a request longer than 576 bytes
};

struct FakeTransportState {
    // The script, set by the test.
    KctlResult queryResult;
    KctlResult openResult;
    KctlConnection connectionValue;   // what open stores in the connection word
    KctlResult logonResult;
    KctlResult serverInfoResult;      // request 80 is answered with this and serverInfo
    uint32_t serverInfoUserId;
    ServerInfo serverInfo;
    int scriptedCount;                // other requests take these replies in order, then 0 and zeros
    FakeScriptedReply scripted[kFakeScriptedReplies];
    void (*duringCommand)(void* context); // called in the middle of every command
    void* context;
    KctlResult statusResult;          // the status entry answers with this and fills the backend word
    uint32_t statusBackend;

    // The record, written by the fake.
    int queryCalls, openCalls, closeCalls, logonCalls, commandCalls;
    uint32_t tableSize, loginOptions, openReserved;
    KctlConnection closedConnection;
    KctlLogonBlock logon;
    KctlConnection logonConnection;
    int requestCount;                 // all commands, also those beyond the recorded ones
    FakeRecordedRequest requests[kFakeRecordedRequests];
    int statusCalls;
    uint32_t statusSize;
};

inline void FakeStateMappingName(char* name, size_t size)
{
    snprintf(name, size, "knapi32-fake-transport-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
}
