// Finding an entry of a folder by its subject: a plain scan of the folder's record file, which the
// server keeps as one 430-byte record after another.
#include "sendrec_lookup.h"
#include "owners.h"
#include "knp.h"
#include "sendrec.h"
#include "textconv.h"
#include "textroutines.h"
#include <cstring>
#include <fcntl.h>
#include <share.h>

namespace knapi {

namespace {

// The localised path is built here first, so that one longer than the caller's buffer never reaches it.
const int kPathRoom = 1024;

struct KnpFile {
    explicit KnpFile(KnpHandle* h) : h(h) {}
    ~KnpFile()
    {
        if (h) knpclose(h);
    }
    KnpFile(const KnpFile&) = delete;
    KnpFile& operator=(const KnpFile&) = delete;
    KnpHandle* h;
};

// The account's LocalizePath, reached through its automation interface (command 17). A path the account
// cannot localise leaves the destination empty.
void LocalizeThroughAccount(void* context, const char* path, char* destination)
{
    destination[0] = 0;
    Account* account = static_cast<Account*>(context);
    wchar_t wide[kPathRoom];
    AnsiToWide(wide, path, kPathRoom);
    ComVariant in, result;
    ComVariant::Text(in, wide);
    if (!V_BSTR(&in.v)) return;
    const HRESULT hr = account->ExecCommand(17, in.v, &result.v);
    if (SUCCEEDED(hr) && V_VT(&result.v) == VT_BSTR && V_BSTR(&result.v))
        WideToAnsi(destination, V_BSTR(&result.v), kPathRoom);
}

} // namespace

char* SubjectToFileName(const char* folder, const char* subject, char* out, int outSize,
                        LocalizePathFunction localize, void* context)
{
    if (!out || outSize <= 0) return out;
    out[0] = 0;
    if (!folder || !subject || !localize) return out;

    char path[kPathRoom];
    if (strlen(folder) + sizeof "\\archive.dat" > sizeof path) return out;
    AppendPath(path, folder, "archive.dat");
    KnpFile file(knpsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0));
    if (!file.h) return out;

    SendRec record;
    while (knpread(file.h, &record, sizeof record) == static_cast<int>(sizeof record)) {
        if (record.Status & kStatusPassedOver) continue;
        if (_stricmp(GetSendRecString(&record, kSRSubject), subject) != 0) continue;

        char local[kPathRoom];
        local[0] = 0;
        localize(context, GetSendRecString(&record, kSRFileName), local);
        local[sizeof local - 1] = 0;
        if (strlen(local) + sizeof ".001" <= static_cast<size_t>(outSize)) {
            strcpy(out, local);
            strcat(out, ".001");
        }
        break;
    }
    return out;
}

} // namespace knapi

extern "C" char* __stdcall KNSubjectToFileName(Account* account, const char* folder, const char* subject, char* out)
{
    if (!account) {
        if (out) out[0] = 0;
        return out;
    }
    return knapi::SubjectToFileName(folder, subject, out, MAX_PATH, knapi::LocalizeThroughAccount, account);
}
