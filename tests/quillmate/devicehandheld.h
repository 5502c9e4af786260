// A fresh emulated handheld per test, named to the device layer through HANDHELD_DIR, with the
// device program's process-wide run state reset around it.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include "common/settings_guards.h"
#include "device.h"
#include "handheld.h"
#include "registry.h"

namespace devicetest {

inline std::wstring WideOf(const std::string& text)
{
    // n includes the terminating null, and the resize removes it. A failed conversion leaves the
    // one-character buffer null and returns an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

// The device files a test reads back (host side).
inline std::string ReadHostFile(const std::wstring& path)
{
    std::string bytes;
    FILE* f = _wfopen(path.c_str(), L"rb");
    // A missing file reads as empty, which tests cannot tell apart from an empty file.
    if (!f) return bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
    return bytes;
}

class HandheldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = WideOf(folder.Path()) + L"\\device";
        ASSERT_EQ(handheld::Status::ok, handheld::Handheld::Create(dir, &device));
        wchar_t old[1024];
        // The old value is saved after the handheld exists. A failed Create returns first, hadOld
        // stays false, and TearDown then deletes the variable.
        DWORD n = GetEnvironmentVariableW(handheld::kHandheldDirVariable, old, 1024);
        hadOld = n > 0 && n < 1024;
        if (hadOld) oldDir = old;
        SetEnvironmentVariableW(handheld::kHandheldDirVariable, dir.c_str());
    }
    void TearDown() override
    {
        SetEnvironmentVariableW(handheld::kHandheldDirVariable, hadOld ? oldDir.c_str() : nullptr);
    }
    // The host path of a device path on this handheld.
    std::wstring Host(const std::wstring& devicePath) const { return dir + L"\\files" + devicePath; }
    void MakeDeviceFolder(const std::wstring& devicePath)
    {
        std::wstring path = dir + L"\\files";
        size_t at = 0;
        while (at != std::wstring::npos) {
            // The search starts after the previous backslash. For "\\A\\B" it creates "files\\A",
            // then finds none, creates "files\\A\\B" and stops. Folders that already exist make
            // CreateDirectoryW fail harmlessly.
            at = devicePath.find(L'\\', at + 1);
            CreateDirectoryW((path + devicePath.substr(0, at)).c_str(), nullptr);
        }
    }
    void WriteDeviceFile(const std::wstring& devicePath, const std::string& bytes)
    {
        // For a file at the device root, such as "\\x.txt", the parent is empty and only "files"
        // itself is created again.
        MakeDeviceFolder(devicePath.substr(0, devicePath.find_last_of(L'\\')));
        FILE* f = _wfopen(Host(devicePath).c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    bool QueryDword(handheld::Hive hive, const std::wstring& key, const std::wstring& name, DWORD* value)
    {
        DWORD type = 0;
        std::string data;
        // The value's type is not checked: any 4-byte value counts. A missing value or one of
        // another size returns false and leaves *value unchanged.
        if (handheld::Registry(device).QueryValue(hive, key, name, &type, &data) != ERROR_SUCCESS || data.size() != 4)
            return false;
        memcpy(value, data.data(), 4);
        return true;
    }

    testsupport::TempFolder folder{"qmstart"};
    std::wstring dir;
    handheld::Handheld device;
    bool hadOld = false;
    std::wstring oldDir;
};

} // namespace devicetest
