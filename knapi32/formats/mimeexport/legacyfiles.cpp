// The entry's files for the old message writer, read through the knp layer so that entries packed
// into an archive's pack are read as well as plain ones.
#include "formats/mimeexport/legacyfiles.h"

#include <windows.h>

#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "core/knp.h"
#include "packedtime.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/textroutines.h"
#include "formats/mailimport/partdecoders.h"
#include "formats/mimeexport/legacywriter.h"
#include "formats/mimeexport/messageid.h"

namespace knapi {

namespace {

// Reads the entry's files for the writer: each file is the entry's FileName, turned into a UNC
// path, plus "." and an extension, and the property file ".0TX" is opened once and held until
// destruction.
class EntryFiles : public LegacyEntryFiles {
public:
    explicit EntryFiles(const SendRec& record)
    {
        char path[2 * MAX_PATH];
        ServerPathToUnc(GetSendRecString(const_cast<SendRec*>(&record), kSRFileName), path);
        base_ = path;
        // If the property file cannot be opened, properties_ stays null and Properties() gives
        // null.
        properties_ = KNOpenProperty((base_ + ".0TX").c_str(), kPropOpenRead);
    }
    ~EntryFiles() override
    {
        if (properties_) KNCloseProperty(properties_, 0);
    }
    // Copying is deleted because the destructor closes the property handle, so a copy would close
    // it twice.
    EntryFiles(const EntryFiles&) = delete;
    EntryFiles& operator=(const EntryFiles&) = delete;

    PropertyStore* Properties() override { return properties_ ? &properties_->store : nullptr; }

    bool Read(const char* extension, std::string& bytes) override
    {
        bytes.clear();
        KnpHandle* h = knpsopen((base_ + "." + extension).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
        // A failed open may come back as null or as -1, and both count as a missing file.
        if (!h || h == reinterpret_cast<KnpHandle*>(-1)) return false;
        const long length = knpfilelength(h);
        if (length > 0) bytes.reserve(size_t(length));
        char block[65536];
        bool ok = true;
        for (;;) {
            const int n = knpread(h, block, sizeof block);
            // A negative read makes the result false, though the bytes read before it stay in the
            // buffer.
            if (n < 0) ok = false;
            if (n <= 0) break;
            bytes.append(block, size_t(n));
        }
        knpclose(h);
        return ok;
    }

private:
    std::string base_;
    PropertyHandle* properties_ = nullptr;
};

class StreamSink : public ByteSink {
public:
    explicit StreamSink(FILE* stream) : stream_(stream) {}
    // A write counts only when fwrite took every byte.
    bool Write(const char* data, size_t length) override { return fwrite(data, 1, length, stream_) == length; }

private:
    FILE* stream_;
};

struct FileCloser {
    FILE* file;
    ~FileCloser()
    {
        if (file) fclose(file);
    }
};

} // namespace

bool LegacyMimeWriter(const SendRec& record, FILE* stream)
{
    if (!stream) return false;
    EntryFiles files(record);
    StreamSink sink(stream);
    // The writer turns stored local times into UTC by the difference between these two readings of
    // the current time.
    const LegacyClock clock{int32_t(time(nullptr)), GetLocalSeconds()};
    const bool written =
        WriteLegacyMessage(record, files, sink, clock, NewMessageId(GetSendRecString(const_cast<SendRec*>(&record), kSRFrom)));
    // The flush comes first so that write errors still held in the buffer show in ferror.
    return fflush(stream) == 0 && !ferror(stream) && written;
}

int WriteLegacyMessageFile(const SendRec& record, const char* path)
{
    if (!path) return 0;
    FileCloser file{fopen(path, "w+b")};
    if (!file.file) return 0;
    bool ok = LegacyMimeWriter(record, file.file);
    // The guard is cleared before fclose so the stream is closed once and its result counts.
    FILE* stream = file.file;
    file.file = nullptr;
    ok = fclose(stream) == 0 && ok;
    // A message cut short must not pass for a whole one.
    if (!ok) DeleteFileA(path);
    return ok ? 1 : 0;
}

} // namespace knapi
