// The text form of one registry hive, free of Windows so it can be checked natively too:
//
//   handheld-registry 1
//   key "Software\\Zarvo\\Orlenta Quillet\\Settings"
//   value "eMailInbox" 4 d1
//   value "LastServer" 1 "SRV"
//   value "Blob" 3 x0102ff
//
// A key line names a key by its full path; the value lines below it are its values: name, type and
// data. Data is "d" and a number for a 4-byte REG_DWORD, a quoted text for a REG_SZ or REG_EXPAND_SZ
// that holds one text with its terminating zero, and "x" and hexadecimal bytes for anything else.
// The root key has the empty path and is not listed unless it holds values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace handheld {

struct RegValue {
    std::wstring name;
    uint32_t type = 0;
    std::string data;
};

struct RegKey {
    std::wstring path; // full path below the hive, parts joined by backslashes; "" is the root
    std::vector<RegValue> values;
};

// Every key of a hive, parents before children, each listed once.
struct HiveData {
    std::vector<RegKey> keys;
};

std::string FormatHive(const HiveData& hive);
// False for a damaged file; badLine then tells the line (from 1).
bool ParseHive(const std::string& text, HiveData* hive, size_t* badLine);

} // namespace handheld
