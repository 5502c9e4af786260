// Failures on demand, for tests: the variable QUILLET_RARIZ32_FAIL names the requests and commands the
// server refuses, so that a test can make it fail in the middle of a client's work. It is read at every
// call, so a test switches it on and off while the library stays loaded.
//
//   rules   rule;rule;...
//   rule    KIND CODE[:RESULT][@FIRST][*COUNT]     e.g. "request165@3*2", "command9:0x80000007"
//   KIND    "request" (command 0, by its request code) or "command" (a transport command)
//   RESULT  the answer of a refused call (decimal or 0x...); default 0x80000007, files not written;
//           "hold": the call is never answered, its thread waits until the process ends (a client ended
//           in the middle of its work)
//   FIRST   the call of that kind and code, counted from 1 since the rules were set, refused first
//   COUNT   how many calls are refused from there; default every one
//
// A refused call reaches no handler, so it changes nothing on the share. Counts are the process's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rariz {

struct FaultRule {
    bool command = false; // false: a request code
    uint32_t code = 0;
    uint32_t result = 0x80000007;
    bool hold = false;
    uint32_t first = 1;
    uint32_t count = 0;   // 0: no end
    uint32_t seen = 0;
    uint32_t fired = 0;
};

// False for text that is not a list of rules.
bool ParseFaultRules(const std::string& text, std::vector<FaultRule>* rules);

// The answer to give instead of serving the call, or 0 to serve it. Counts the call against the rules
// of the variable.
uint32_t InjectedFault(bool command, uint32_t code);

} // namespace rariz
