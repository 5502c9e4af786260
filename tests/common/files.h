// Whole-file reads and writes for tests that build or inspect files byte by byte.
#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace testsupport {

// The file's bytes, or an empty text when it cannot be opened.
inline std::string ReadAll(const std::string& path)
{
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
    return s;
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

} // namespace testsupport
