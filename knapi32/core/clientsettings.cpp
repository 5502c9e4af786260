/*
 * Reads the client program's settings and registers its file types with the shell. The DWORD and
 * string readers open a per-section subkey of the client's key under HKEY_CURRENT_USER for
 * reading, and fall back to the caller's default on every failure. The client directory and
 * language come from the [COMMON] section of an INI file, and together they name the language
 * resource DLL that LoadLanguageString loads and frees around each string.
 * KNRegisterShellFileTypes checks the client directory first. For each table entry selected by its
 * flags, it formats an icon and a command and hands them to RegisterShellFileType, which rewrites
 * the keys under HKEY_CLASSES_ROOT.
 */
#include "clientsettings.h"
#include "registry.h"
#include <cctype>
#include <cstdio>
#include <cstring>

namespace knapi {

namespace {

// The section becomes the last subkey; a null section gives an empty last part.
const char kClientKeyFormat[] = "SOFTWARE\\Zarvo\\Zarvo Orlenta\\%s";

// Owns one registry handle and closes it on destruction, so each early return in this file
// releases what it opened; copying is deleted so a handle is never closed twice.
class RegKey {
public:
    RegKey() = default;
    ~RegKey()
    {
        if (m_key) RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    // Hands out the handle's address for RegOpenKeyExA or RegCreateKeyExA to fill; use it only on
    // an empty RegKey, since an earlier handle would be overwritten without being closed.
    HKEY* Put() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Copies text cut to size - 1 characters and always terminated; a null text gives an empty string.
void CopyBounded(char* buffer, size_t size, const char* text)
{
    if (!buffer || size == 0) return;
    snprintf(buffer, size, "%s", text ? text : "");
}

bool OpenClientKey(const char* section, RegKey& key)
{
    char name[512];
    // A name longer than 511 characters is cut by snprintf before the key is opened.
    snprintf(name, sizeof name, kClientKeyFormat, section ? section : "");
    return RegOpenKeyExA(HKEY_CURRENT_USER, name, 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

DWORD QueryDword(HKEY key, const char* valueName, DWORD defaultValue)
{
    DWORD value = defaultValue;
    DWORD size = sizeof value;
    // On any failure the default is returned, even if the query wrote part of a value into value.
    if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

// The shell runs these commands, so the program must be named by a full path: a relative client
// directory would have the shell look for ZUZOV32.EXE wherever the current folder happens to be.
// A quote cannot be part of a Windows path and would break the quoting of the command.
bool IsUsableClientDirectory(const char* dir)
{
    if (strchr(dir, '"')) return false;
    // Examples: "C:\Apps" and "\\server\share" pass; "C:Apps", "Apps\bin" and a bare "\\" fail.
    // The && chains stop at a terminator, so a one-character string is never read past its end.
    bool drive = isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
    bool unc = dir[0] == '\\' && dir[1] == '\\' && dir[2] != '\0';
    return drive || unc;
}

// Flag is the bit of KNRegisterShellFileTypes' argument that selects this type. Each format string
// takes the client directory once, and snprintf turns "%%1" into "%1", which the shell replaces
// with the document's path.
struct ShellFileType {
    int flag;
    const char* extension;
    const char* progId;
    const char* description;
    const char* iconFormat;
    const char* commandFormat;
};

// Program path and document are quoted so that blanks in either cannot split the command line.
const ShellFileType kShellFileTypes[] = {
    {1, ".001", "ZarvoOrlentaMessage", "Zarvo Orlenta Message", "%s\\ZUZOV32.EXE,4", "\"%s\\ZUZOV32.EXE\" /001 \"%%1\""},
    {4, ".vcf", "ZarvoOrlentaVCard", "Zarvo Orlenta VCard", "%s\\ZUZOV32.EXE,1", "\"%s\\ZUZOV32.EXE\" /VCF \"%%1\""},
    {2, ".eml", "ZarvoOrlentaMail", "Zarvo Orlenta Mail", "%s\\ZUZOV32.EXE,4", "\"%s\\ZUZOV32.EXE\" /EML \"%%1\""},
    {8, ".$00", "ZarvoOrlentaAttachment", "Zarvo Orlenta Attachment", "%s\\ZUZOV32.EXE,0", "\"%s\\ZUZOV32.EXE\" \"%%1\""},
};

// Creates the key or opens an existing one, then writes its unnamed default value as REG_SZ with
// the terminator counted in the size.
bool SetKeyDefault(HKEY root, const char* name, const char* value)
{
    RegKey key;
    if (RegCreateKeyExA(root, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExA(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(strlen(value) + 1)) == ERROR_SUCCESS;
}

} // namespace

DWORD ReadClientRegDword(const char* section, const char* valueName, DWORD defaultValue)
{
    RegKey key;
    if (!OpenClientKey(section, key)) return defaultValue;
    return QueryDword(key.Get(), valueName, defaultValue);
}

char* ReadClientRegString(const char* section, const char* valueName, const char* defaultText, char* buffer,
                          DWORD size)
{
    if (!buffer || size == 0) return buffer;
    // The default goes in first, so every early return below leaves a terminated string.
    CopyBounded(buffer, size, defaultText);
    RegKey key;
    if (!OpenClientKey(section, key)) return buffer;
    // A byte count in both directions: the buffer's room before the query, the bytes stored after
    // it.
    DWORD read = size;
    if (RegQueryValueExA(key.Get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &read) !=
        ERROR_SUCCESS) {
        // A value too long for the buffer leaves its content undefined: fall back to the default.
        CopyBounded(buffer, size, defaultText);
        return buffer;
    }
    // A value stored without its NUL, or one that fills the buffer to the last byte, still ends
    // inside the buffer.
    buffer[read < size ? read : size - 1] = '\0';
    return buffer;
}

DWORD ReadRegistryDword(HKEY root, const char* subKey, const char* valueName, DWORD defaultValue)
{
    RegKey key;
    // Opens with query rights only; root may be any predefined or open key.
    if (RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return defaultValue;
    return QueryDword(key.Get(), valueName, defaultValue);
}

void ReadClientDirectory(char* buffer, DWORD size)
{
    // The length is capped at MAX_PATH characters; a file name without a path is looked for in the
    // Windows directory.
    GetPrivateProfileStringA("COMMON", "ClientDirectory", "", buffer, size < MAX_PATH ? size : MAX_PATH, "ZARVO.INI");
}

void ReadClientLanguage(char* buffer, DWORD size)
{
    GetPrivateProfileStringA("COMMON", "LANGUAGE", "ENG", buffer, size < 40 ? size : 40, "ZARVO.INI");
}

HMODULE LoadLanguageDll()
{
    char language[40], directory[MAX_PATH];
    ReadClientLanguage(language, sizeof language);
    ReadClientDirectory(directory, sizeof directory);
    // Without a client directory the path would be relative, so nothing is loaded.
    if (!directory[0]) return nullptr;
    char path[MAX_PATH + 64];
    snprintf(path, sizeof path, "%s\\ZUZOV32$.%s", directory, language);
    // DONT_RESOLVE_DLL_REFERENCES maps the image without running its entry point or loading its
    // imports, which is enough for LoadStringA.
    return LoadLibraryExA(path, nullptr, DONT_RESOLVE_DLL_REFERENCES);
}

char* LoadLanguageString(UINT id, char* buffer, int size)
{
    if (!buffer || size <= 0) return buffer;
    // Cleared first, so a missing directory, file or string all give an empty text.
    buffer[0] = '\0';
    HMODULE dll = LoadLanguageDll();
    if (!dll) return buffer;
    // LoadStringA answers 0 for an id the DLL lacks, and otherwise cuts the text to size - 1
    // characters.
    if (LoadStringA(dll, id, buffer, size) <= 0) buffer[0] = '\0';
    FreeLibrary(dll);
    return buffer;
}

bool RegisterShellFileType(const char* extension, const char* progId, const char* description, const char* icon,
                           const char* command)
{
    // Old trees go first, so no verb, icon or other subkey of an earlier registration survives. A
    // failure further on leaves the old keys deleted and only the new keys written so far.
    DeleteRegistryTree(HKEY_CLASSES_ROOT, extension);
    DeleteRegistryTree(HKEY_CLASSES_ROOT, progId);
    char name[300];
    // The extension's default names the progId; the progId then gets the description, DefaultIcon
    // and shell\open\command.
    if (!SetKeyDefault(HKEY_CLASSES_ROOT, extension, progId)) return false;
    if (!SetKeyDefault(HKEY_CLASSES_ROOT, progId, description)) return false;
    snprintf(name, sizeof name, "%s\\DefaultIcon", progId);
    if (!SetKeyDefault(HKEY_CLASSES_ROOT, name, icon)) return false;
    snprintf(name, sizeof name, "%s\\shell\\open\\command", progId);
    return SetKeyDefault(HKEY_CLASSES_ROOT, name, command);
}

} // namespace knapi

int __stdcall KNRegisterShellFileTypes(int flags)
{
    char directory[MAX_PATH];
    knapi::ReadClientDirectory(directory, sizeof directory);
    // Both checks come before any key is touched, so an unusable directory changes nothing.
    if (!directory[0] || !knapi::IsUsableClientDirectory(directory)) return 0;
    for (const knapi::ShellFileType& type : knapi::kShellFileTypes) {
        // Example: flags 6 registers ".vcf" and then ".eml", in table order; flags 0 registers
        // nothing and returns 1.
        if (!(flags & type.flag)) continue;
        char icon[MAX_PATH + 32], command[MAX_PATH + 64];
        // The directory is each format's only argument; the icon text is the program's full path
        // followed by an icon index.
        snprintf(icon, sizeof icon, type.iconFormat, directory);
        snprintf(command, sizeof command, type.commandFormat, directory);
        // The first failure stops the loop; types registered before it stay.
        if (!knapi::RegisterShellFileType(type.extension, type.progId, type.description, icon, command)) return 0;
    }
    return 1;
}
