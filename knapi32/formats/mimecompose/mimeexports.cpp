// The flat exports that write archive messages as Internet message files: an S/MIME entry gives its
// stored Internet text, a UTF-8 message goes through the MIME composer, an older one through the
// writer of the fixed layout.
#include <windows.h>

#include <cstring>
#include <ctime>

#include "core/account.h"
#include "core/automation.h"
#include "core/module.h"
#include "sendrec.h"
#include "formats/mimecompose/composer.h"
#include "formats/mimeexport/legacyfiles.h"
#include "formats/mimecompose/mimeexports.h"
#include "formats/pim/icalendar.h"
#include "core/entryfiles.h"
#include "items/itemtext.h"
#include "items/mailitem.h"

using namespace knapi;

namespace {

const uint32_t kFlagsExSmime = 0x600;
// Both kinds of UTF-8 message: header texts held as OEM text, or as UTF-8.
const uint32_t kFlagsExUtf8Message = 0x1000 | 0x10000;

// The message date is the record's StatusTime, counted on the local clock: its wall-clock fields are
// taken as local time under the zone's rules for that date.
int MakeMimeComposerCallback(MimeComposerContext* context, StrCache*, StrCache*, int step)
{
    const SendRec* record = static_cast<const SendRec*>(context->userData);
    if (step != 14 || int32_t(record->StatusTime) <= 0) return kAnswerBuiltIn;
    const time_t wallClock = time_t(record->StatusTime);
    const struct tm* parts = gmtime(&wallClock);
    if (!parts) return kAnswerBuiltIn;
    SYSTEMTIME local = {WORD(parts->tm_year + 1900), WORD(parts->tm_mon + 1), WORD(parts->tm_wday), WORD(parts->tm_mday),
                        WORD(parts->tm_hour), WORD(parts->tm_min), WORD(parts->tm_sec), 0};
    SYSTEMTIME utc;
    FILETIME ft;
    if (!LocalToUtc(local, &utc) || !SystemTimeToFileTime(&utc, &ft)) return kAnswerBuiltIn;
    const int64_t ticks = int64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    context->date = int32_t((ticks - 116444736000000000LL) / 10000000);
    return kAnswerDone;
}

// Closes the context whatever way the call leaves.
struct ComposerOwner {
    MimeComposerContext context;
    ~ComposerOwner() { FreeMimeComposer(&context); }
};

} // namespace

extern "C" int __stdcall KNMakeMimeMessage(SendRec* record, char* fileName)
{
    if (!record || !fileName) return 0;
    fileName[0] = 0;
    if (!GetTempFileNameA(Module().tempFolder, "APIEML", 0, fileName)) {
        fileName[0] = 0;
        return 0;
    }
    if (record->FlagsEx & kFlagsExSmime) {
        SavePropertyToFile(GetSendRecString(record, kSRFileName), fileName, 18);
        return 1;
    }
    if (record->FlagsEx & kFlagsExUtf8Message) {
        ComposerOwner owner;
        InitMimeComposerToFile(&owner.context, record, fileName, nullptr);
        owner.context.userData = record;
        owner.context.callback = MakeMimeComposerCallback;
        // A failed run removed its file: no part of a message is handed on as a message.
        return RunMimeComposer(&owner.context) == 0 ? 1 : 0;
    }
    // Older messages: the writer of ISO-8859-1 texts in a fixed layout, which removes what it could not
    // finish.
    if (WriteLegacyMessageFile(*record, fileName)) return 1;
    fileName[0] = 0;
    return 0;
}

extern "C" int __stdcall KNEmlFromMailItem(IDispatch* item, char* fileName)
{
    CMailItemBase* own = OwnObject<CMailItemBase>(item);
    if (!own || !own->Record() || !own->AccountObject() || !fileName) return 0;
    SendRec copy = *own->Record();
    char local[MAX_PATH * 2] = {};
    own->AccountObject()->LocalizePath(GetSendRecString(&copy, kSRFileName), local);
    if (!RepackSendRecStrings(&copy, local)) return 0;
    // A draft names no sender yet: the message is the user's, as the mail sent from it will be.
    SetUserAsSender(own->AccountObject(), &copy);
    return KNMakeMimeMessage(&copy, fileName);
}
