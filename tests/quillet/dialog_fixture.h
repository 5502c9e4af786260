// What the dialog tests share: the registry trees and ZARVO.INI keys the dialogs read and write,
// kept as they were; the program's archive groups emptied before and after; message boxes answered
// from a script and logged, so that none waits for a user.
#pragma once
#include "afx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archiveconfig.h"
#include "common/settings_guards.h"

namespace testsupport {

constexpr char kQuilletKey[] = "Software\\Zarvo\\Orlenta Quillet";
constexpr char kSettingsKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings";
constexpr char kClientServersKey[] = "Software\\Zarvo\\Zarvo Orlenta\\Servers";

inline void EmptyArchiveGroups()
{
    for (ArchiveGroup* group : {&Mail, &Jobs, &ArchiveGroups::Addresses, &Tasks, &Dates}) group->RemoveAll();
}

// Keys held down on this thread for the life of the object, as GetKeyState sees them.
class KeysHeld {
public:
    explicit KeysHeld(std::initializer_list<int> held)
    {
        GetKeyboardState(m_saved);
        BYTE keys[256];
        memcpy(keys, m_saved, sizeof keys);
        for (int key : held) keys[key] = 0x80;
        SetKeyboardState(keys);
    }
    ~KeysHeld() { SetKeyboardState(m_saved); }
    KeysHeld(const KeysHeld&) = delete;
    KeysHeld& operator=(const KeysHeld&) = delete;

private:
    BYTE m_saved[256];
};

// Ctrl and Shift held down: the help key then shows the topic's path in a box.
class CtrlShiftHeld : public KeysHeld {
public:
    CtrlShiftHeld() : KeysHeld({VK_CONTROL, VK_LCONTROL, VK_SHIFT, VK_LSHIFT}) {}
};

// One logged message box: title, text, style and the answer it got.
struct LoggedBox {
    std::string title, text;
    unsigned style = 0;
    int answer = 0;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_quillet = std::make_unique<RegistryTreeGuard>(HKEY_CURRENT_USER, kQuilletKey);
        m_client = std::make_unique<RegistryTreeGuard>(HKEY_CURRENT_USER, kClientServersKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, kQuilletKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, kClientServersKey);
        m_language = std::make_unique<IniKeyGuard>("COMMON", "Language");
        m_language->Set("ENG");
        m_folder = std::make_unique<TempFolder>("dialogs");
        m_script = m_folder->Path() + "\\answers.txt";
        m_log = m_folder->Path() + "\\boxes.log";
        std::ofstream(m_script).close();
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", m_script.c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", m_log.c_str());
        EmptyArchiveGroups();
    }
    void TearDown() override
    {
        EmptyArchiveGroups();
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
        m_folder.reset();
        m_language.reset();
        m_client.reset();
        m_quillet.reset();
    }

    void SetLanguage(const char* code) { m_language->Set(code); }

    std::vector<LoggedBox> Boxes() const
    {
        std::vector<LoggedBox> boxes;
        std::ifstream in(m_log, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> fields;
            std::stringstream parts(line);
            std::string field;
            while (std::getline(parts, field, '\t')) fields.push_back(field);
            if (fields.size() < 4) continue;
            LoggedBox box;
            box.title = Unescape(fields[0]);
            box.text = Unescape(fields[1]);
            box.style = static_cast<unsigned>(std::stoul(fields[2], nullptr, 16));
            box.answer = std::stoi(fields[3]);
            boxes.push_back(box);
        }
        return boxes;
    }

    // The log keeps each box on one line by escaping backslashes, tabs and line breaks.
    static std::string Unescape(const std::string& logged)
    {
        std::string out;
        for (size_t i = 0; i < logged.size(); ++i) {
            if (logged[i] != '\\' || i + 1 == logged.size()) {
                out += logged[i];
                continue;
            }
            char next = logged[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        }
        return out;
    }

    static void WriteNumber(const char* key, const char* name, DWORD value)
    {
        HKEY handle;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                                 &handle, nullptr));
        RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(handle);
    }
    static void WriteText(const char* key, const char* name, const char* value)
    {
        HKEY handle;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                                 &handle, nullptr));
        RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(strlen(value) + 1));
        RegCloseKey(handle);
    }
    // "(missing)" when the value does not exist; numbers come back in decimal, texts up to their
    // first NUL, as the program reads them.
    static std::string Read(const char* key, const char* name)
    {
        HKEY handle;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return "(missing)";
        BYTE data[512] = {};
        DWORD type = 0, size = sizeof data - 1;
        LONG status = RegQueryValueExA(handle, name, nullptr, &type, data, &size);
        RegCloseKey(handle);
        if (status != ERROR_SUCCESS) return "(missing)";
        if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
        return std::string(reinterpret_cast<char*>(data));
    }

private:
    std::unique_ptr<RegistryTreeGuard> m_quillet, m_client;
    std::unique_ptr<IniKeyGuard> m_language;
    std::unique_ptr<TempFolder> m_folder;
    std::string m_script, m_log;
};

} // namespace testsupport
