// The crypt object's S/MIME work: an archive entry's received message verified and decrypted, and
// the inner message imported again as an entry of its own, until it is S/MIME no more. The
// decrypted texts and entries live in a folder that only the user can open; the text file is
// removed as soon as it is imported, the entry when the item that shows it goes.
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "core/account.h"
#include "core/module.h"
#include "sendrec.h"
#include "items/textbuffer.h"
#include "formats/convert/caches.h"
#include "formats/mailimport/messageimport.h"
#include "formats/smime/smimereader.h"
#include "items/mailitem.h"

namespace knapi {

namespace {

struct CryptCallbackData {
    HCERTSTORE store;
    CCryptObject* crypt;
};

// The algorithm texts by the receive side's cipher number (SmimeDecrypted).
const wchar_t* const kCipherNames[] = {L"3DES",          L"RC2 (128-bit)", L"RC2 (64-bit)",  L"DES",
                                       L"RC2 (40-bit)",  L"AES (128-bit)", L"AES (192-bit)", L"AES (256-bit)"};

int ReceiveCallback(void* data, void* a1, void* a2, int kind)
{
    auto* d = static_cast<CryptCallbackData*>(data);
    switch (kind) {
    case kSmimeChainTrust:
    case kSmimeChainPolicy:
    case kSmimeSenderMismatch:
        // Reported in the status; the message is still unwrapped.
        return 1;
    case kSmimeOpenStore:
        if (d->store) return 0;
        d->store = CertOpenSystemStoreA(0, "MY");
        if (!d->store) return 0;
        *static_cast<HCERTSTORE*>(a1) = d->store;
        return 1;
    case kSmimeSignerCertificate:
        d->crypt->SetSignerCertificate(static_cast<PCCERT_CONTEXT>(a1));
        if (a2) d->crypt->MarkSigned();
        return 1;
    case kSmimeDecryptCertificate: d->crypt->SetCryptCertificate(static_cast<PCCERT_CONTEXT>(a1)); return 1;
    case kSmimeRevocationOption:
        // The client's decrypt parameter: 1 asks for the revocation of the signer's chain to be
        // checked (fetched where the platform can), anything else for what is known already.
        *static_cast<uint8_t*>(a1) = static_cast<uint8_t>(d->crypt->DecryptParam() & 0xFF);
        return 1;
    case kSmimeCipher: {
        const intptr_t index = reinterpret_cast<intptr_t>(a1);
        if (index >= 0 && index < intptr_t(sizeof kCipherNames / sizeof kCipherNames[0]))
            d->crypt->SetAlgorithm(kCipherNames[index]);
        return 1;
    }
    default: return 0;
    }
}

// The folder of the decrypted texts and entries: the user's alone.
std::string PrivateFolder()
{
    std::string folder = std::string(Module().tempFolder) + "SMIME";
    PSECURITY_DESCRIPTOR sd = nullptr;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1, &sd, nullptr))
        sa.lpSecurityDescriptor = sd;
    CreateDirectoryA(folder.c_str(), sd ? &sa : nullptr);
    if (sd) LocalFree(sd);
    return folder;
}

bool WriteFileBytes(const std::string& path, const MemCache* data)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, MemCacheData(data), DWORD(MemCacheLength(data)), &written, nullptr) &&
                    written == DWORD(MemCacheLength(data));
    CloseHandle(h);
    return ok;
}

} // namespace

void RemoveEntryFiles(const std::string& base)
{
    WIN32_FIND_DATAA found;
    const std::string folder = base.substr(0, base.find_last_of('\\') + 1);
    HANDLE h = FindFirstFileA((base + ".*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do DeleteFileA((folder + found.cFileName).c_str());
        while (FindNextFileA(h, &found));
        FindClose(h);
    }
}

bool CCryptObject::VerifyAndDecrypt(SendRec* record, MemCache* output)
{
    CryptCallbackData data = {nullptr, this};
    const uint64_t status = ReadSmimeMessage(record, nullptr, output, ReceiveCallback, &data);
    m_status = LONG(uint32_t(status));
    m_errorCode = LONG(uint32_t(status >> 32));
    if (data.store) CertCloseStore(data.store, 0);
    return uint32_t(status) == 0;
}

bool CCryptObject::DecryptEntry(const SendRec& in, SendRec* out, std::string* ownedBase)
{
    SendRec copy = in;
    char local[MAX_PATH];
    m_account->LocalizePath(GetSendRecString(&copy, kSRFileName), local);
    SetSendRecString(&copy, local, kSRFileName);
    const std::string folder = PrivateFolder();
    std::string previous;   // the entry of the pass before, made here: removed once it is read
    MemCache text;
    InitMemCache(&text, nullptr);
    while (copy.FlagsEx & 0x600) {
        const bool clean = VerifyAndDecrypt(&copy, &text);
        if (!clean) {
            char sender[kSendRecStringsSize + 1] = {};
            lstrcpynA(sender, GetSendRecString(&copy, kSRFrom), sizeof sender);
            OemToCharA(sender, sender);
            wchar_t wide[kSendRecStringsSize + 1] = {};
            MultiByteToWideChar(CP_ACP, 0, sender, -1, wide, kSendRecStringsSize);
            m_sender = wide;
            if (uint32_t(m_status) & kSmimeFatal) break;
        }
        char textName[MAX_PATH];
        if (!GetTempFileNameA(folder.c_str(), "SMIME", 0, textName) || !WriteFileBytes(textName, &text)) {
            if (textName[0]) DeleteFileA(textName);
            break;
        }
        char entryName[MAX_PATH];
        if (!GetTempFileNameA(folder.c_str(), "SMIME", 0, entryName)) {
            DeleteFileA(textName);
            break;
        }
        DeleteFileA(entryName);
        std::string base = entryName;
        base = base.substr(0, base.find_last_of('.'));
        const std::string entryPath = base + ".001";
        memset(&copy, 0, sizeof copy);
        const bool imported = ImportInternetMessage(textName, entryPath.c_str(), kImportCopyRecord | kImportNoDotEnd, &copy);
        DeleteFileA(textName);
        if (!previous.empty()) RemoveEntryFiles(previous);
        previous = imported ? base : std::string();
        if (!imported) break;
    }
    SecureZeroMemory(MemCacheWriteData(&text), size_t(MemCacheLength(&text)));
    FreeMemCache(&text);
    *out = copy;
    *ownedBase = previous;
    return true;
}

} // namespace knapi
