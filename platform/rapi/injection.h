// Failure injection of the remote API for tests: rules that make chosen calls fail. The rules come
// from the environment variable HANDHELD_RAPI_FAIL (README.md), so a test sets them for its own
// process or for a desktop program it starts. Free of Windows, so the rule reader is checked alone.
//
//   rules   rule;rule;...
//   rule    NAME[:ACTION][@FIRST][*COUNT]
//   NAME    a function name ("CeWriteFile")
//   ACTION  a number (decimal or 0x...): the device's error of the failed call, the default 31;
//           "short": a read or write moves half the bytes and reports success;
//           "lost": the connection fails the call, nothing reaches the device
//   FIRST   the call, counted from 1 since the rules were set, that fails first; default 1
//   COUNT   how many calls fail from there; default every one
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rapiemu {

enum class Action { error, shortTransfer, lost };

struct Rule {
    std::string function;
    Action action = Action::error;
    uint32_t code = 31; // ERROR_GEN_FAILURE
    uint32_t first = 1;
    uint32_t count = 0; // 0: no end
    uint32_t seen = 0;  // calls of the function so far
    uint32_t fired = 0;
};

// False for text that is not a list of rules; error then says where.
bool ParseRules(const std::string& text, std::vector<Rule>* rules, std::string* error);

// Counts the call against the rules of its function; the rule that fails this call, or null.
const Rule* Match(std::vector<Rule>& rules, const char* function);

} // namespace rapiemu
