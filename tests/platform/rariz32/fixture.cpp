#include "fixture.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace rztest {

const char kServer[] = "RZTEST";

ZarvoIniKey::ZarvoIniKey(const std::string& section, const std::string& key) : m_section(section), m_key(key)
{
    char value[512];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "\x01", value, sizeof value, "ZARVO.INI");
    m_existed = strcmp(value, "\x01") != 0;
    if (m_existed) m_old = value;
}

ZarvoIniKey::~ZarvoIniKey()
{
    WritePrivateProfileStringA(m_section.c_str(), m_key.c_str(), m_existed ? m_old.c_str() : nullptr, "ZARVO.INI");
}

void ZarvoIniKey::Set(const char* value)
{
    WritePrivateProfileStringA(m_section.c_str(), m_key.c_str(), value, "ZARVO.INI");
}

TempFolder::TempFolder(const char* tag)
{
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char name[MAX_PATH + 64];
    snprintf(name, sizeof name, "%srz-%s-%lu-%lu", base, tag, static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(GetTickCount()));
    m_path = name;
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(m_path); }

void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

std::string ExeFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    char* slash = strrchr(path, '\\');
    if (slash) slash[1] = 0;
    return path;
}

std::string ReadFileText(const std::string& path)
{
    std::string text;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(f);
    return text;
}

bool Server::Load()
{
    module = LoadLibraryA((ExeFolder() + "RARIZ32.DLL").c_str());
    if (!module) return false;
    auto query = reinterpret_cast<KctlQueryProc>(reinterpret_cast<void*>(GetProcAddress(module, "KctlQuery")));
    authenticate =
        reinterpret_cast<KctlAuthenticateProc>(reinterpret_cast<void*>(GetProcAddress(module, "KctlAuthenticate")));
    if (!query || !authenticate) return false;
    memset(&table, 0, sizeof table);
    table.size = sizeof table;
    return query(&table) == 0;
}

void Server::Unload()
{
    if (module) FreeLibrary(module);
    module = nullptr;
}

KctlConnection Server::Open()
{
    KctlConnection c = 0;
    return table.Open(&c, 0) == 0 ? c : 0;
}

KctlResult Server::Logon(KctlConnection c, const char* server, const char* user, const char* password,
                         const char* mechanism)
{
    KctlLogonBlock block = {};
    block.size = sizeof block;
    strncpy(block.server, server, sizeof block.server - 1);
    strncpy(block.user, user, sizeof block.user - 1);
    strncpy(block.password, password, sizeof block.password - 1);
    strncpy(block.mechanism, mechanism, sizeof block.mechanism - 1);
    return table.Logon(c, &block);
}

KctlResult Server::Request(KctlConnection c, const RequestBlock& request, RequestBlock& reply)
{
    RequestBlock copy = request;
    return table.Command(c, 0, &copy, sizeof copy, &reply, sizeof reply, 0);
}

KctlResult Server::Status(KctlConnection c, KctlStatusBlock& block)
{
    memset(&block, 0, sizeof block);
    block.size = sizeof block;
    return table.Status(c, &block);
}

RequestBlock MakeRequest(uint16_t code, uint16_t subCode)
{
    RequestBlock block = {};
    block.request = code;
    block.subCode = subCode;
    return block;
}

} // namespace rztest
