// The rules of the failure injection, read alone.
#include "injection.h"
#include <gtest/gtest.h>

using rapiemu::Action;
using rapiemu::Rule;

TEST(InjectionRules, RulesAreRead)
{
    std::vector<Rule> rules;
    std::string error;
    // Spaces around a rule are trimmed and a trailing semicolon is allowed; rules keep the order
    // in which they are written.
    ASSERT_TRUE(rapiemu::ParseRules(" CeWriteFile:short ; CeRegQueryValueEx:0x54F@2*3;CeCreateProcess:0;"
                                    "CeRapiInitEx:lost;CeCloseHandle",
                                    &rules, &error))
        << error;
    ASSERT_EQ(5u, rules.size());
    EXPECT_EQ("CeWriteFile", rules[0].function);
    EXPECT_EQ(Action::shortTransfer, rules[0].action);
    EXPECT_EQ(Action::error, rules[1].action);
    EXPECT_EQ(0x54Fu, rules[1].code);
    EXPECT_EQ(2u, rules[1].first);
    EXPECT_EQ(3u, rules[1].count);
    // A code of 0 is kept as written and is not replaced by the default.
    EXPECT_EQ(0u, rules[2].code);
    EXPECT_EQ(Action::lost, rules[3].action);
    EXPECT_EQ(31u, rules[4].code); // the default error
    EXPECT_EQ(1u, rules[4].first);
    // A bare function name applies from the first call with a count of 0, which
    // CallsAreCountedPerFunction shows to mean no limit.
    EXPECT_EQ(0u, rules[4].count);
    ASSERT_TRUE(rapiemu::ParseRules("", &rules, &error));
    EXPECT_TRUE(rules.empty());
}

TEST(InjectionRules, DamagedRulesAreRefused)
{
    // Each case breaks one part of the syntax: a missing name, a missing or non-numeric code, a
    // zero start or count, options out of order, two codes, a character a name cannot hold, a bare
    // 0x, and 4294967296, one past the largest 32-bit value.
    for (const char* bad : {":5", "CeWriteFile:", "CeWriteFile:x1", "CeWriteFile@0", "CeWriteFile*0",
                            "CeWriteFile@2:5", "CeWriteFile:5:6", "Ce-WriteFile", "CeWriteFile:0x", "CeWriteFile@",
                            "CeWriteFile:4294967296"}) {
        std::vector<Rule> rules;
        std::string error;
        EXPECT_FALSE(rapiemu::ParseRules(bad, &rules, &error)) << bad;
        EXPECT_NE(std::string::npos, error.find("bad rule")) << bad;
    }
}

TEST(InjectionRules, CallsAreCountedPerFunction)
{
    std::vector<Rule> rules;
    std::string error;
    ASSERT_TRUE(rapiemu::ParseRules("CeCreateFile:5@2*2;CeCreateFile:6@3;CeReadFile:7", &rules, &error));
    // Calls 1 to 5 of CeCreateFile: the first rule fails calls 2 and 3, the second from call 3 on,
    // where the first rule that matches wins.
    const uint32_t expected[] = {0, 5, 5, 6, 6};
    for (uint32_t want : expected) {
        // Match counts the call as it checks, so each pass is the next call; call 3 falls in both
        // rules and the first one listed gives 5.
        const Rule* hit = rapiemu::Match(rules, "CeCreateFile");
        EXPECT_EQ(want, hit ? hit->code : 0u);
    }
    EXPECT_EQ(nullptr, rapiemu::Match(rules, "CeWriteFile"));
    // CeReadFile keeps its own count, untouched by the five CeCreateFile calls.
    ASSERT_NE(nullptr, rapiemu::Match(rules, "CeReadFile"));
}
