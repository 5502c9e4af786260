// The body of an imported message: the plain RFC 822 body with its uuencoded files, and the MIME body
// with its nested multipart levels. The text body goes to the entry's text file, an HTML body and a
// rich-text body to properties, every other part to an attachment file with its directory record.
// Where the entry's files live is the EntryWriter's business, so that this reader works on bytes
// alone.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/mailimport/headerreader.h"
#include "formats/mailimport/mailinput.h"
#include "formats/mailimport/partdecoders.h"

namespace knapi {

// Properties of the entry that the body reader writes.
enum BodyProperty : uint32_t {
    kPropHtmlBody = 1,
    kPropRichTextBody = 2,
    kPropInlineImages = 16,
    kPropHtmlCharset = 230,
    kPropTextCharset = 231,
    kPropInlineBits = 3501,
    kPropTextInlinePosition = 3502,
    kPropHtmlInlinePosition = 3503,
};

// Attachment record flags.
const uint16_t kAttachCrypt = 0x01;
const uint16_t kAttachFile = 0x02;
const uint16_t kAttachExecutable = 0x04;
const uint16_t kAttachContentId = 0x08;
const uint16_t kAttachEmbeddedMessage = 0x10;
const uint16_t kAttachInline = 0x100;

// One attachment as the directory records it.
struct AttachmentInfo {
    uint16_t flags;
    std::string shortName;   // 8.3, at most 12 characters
    std::string longName;    // OEM text, at most 118 characters
    uint32_t size;
};

// The entry's files as the body reader sees them.
class EntryWriter {
public:
    virtual ~EntryWriter() = default;
    virtual bool HasProperties() const = 0;
    // The text body, in pieces.
    virtual void WriteText(const std::string& bytes) = 0;
    virtual void SetText(uint32_t id, const std::string& text) = 0;          // replaces
    virtual void AppendText(uint32_t id, const std::string& text) = 0;       // adds to the value
    virtual std::string GetText(uint32_t id) = 0;
    virtual void SetNumber(uint32_t id, int32_t value) = 0;
    virtual void AppendBinary(uint32_t id, const std::string& bytes) = 0;    // a further value
    // The data file of attachment number n (from 1); none when it cannot be made.
    virtual ByteSink* CreateAttachment(int number) = 0;
    // Closes the file made last; its size, or -1 when it failed.
    virtual int64_t CloseAttachment(int number, bool keep) = 0;
    // The first and last bytes of a written attachment, for the crypt and executable checks.
    virtual std::string ReadAttachment(int number, int64_t offset, size_t count) = 0;
    virtual void AddAttachmentRecord(const AttachmentInfo& info) = 0;
    // Takes attachment n (from 1) out of the entry: its record and its file go, and the files of
    // the later ones, up to the count, move one number down.
    virtual void RemoveAttachment(int number, int count) = 0;
};

// Kind bits of text parts.
const int kKindText = 1;
const int kKindHtml = 2;
const int kKindRichText = 4;

struct BodyResult {
    int attachments = 0;
    int messageKinds = 0;
    uint32_t inlineBits = 0;
    bool calendar = false;       // a text/calendar part with a method was met, and its calendar read
    std::string calendarText;    // its text (UTF-8): the text part's, or the attachment's bytes
    std::string calendarMethod;  // "request", "reply", "cancel"
    bool dispositionReport = false;
    size_t reportStart = 0;      // where the message/disposition-notification part begins
};

struct BodyOptions {
    bool noDotEnd = false;
    bool oemMode = false;        // texts in the OEM code page instead of UTF-8
    std::string defaultDomain;
};

// Reads the body after the header pass. "mime" as the header pass decided.
BodyResult ReadMessageBody(MailInput& input, const HeaderSlots& slots, const HeaderPass& pass,
                           const BodyOptions& options, EntryWriter& writer);

// 8.3 form of an attachment name.
std::string ShortAttachmentName(const std::string& name);

// The parameter of a header value ("charset", "name", "boundary"...), unquoted; RFC 2231 values
// ("name*", "name*0*") are joined and decoded into their charset's bytes. Empty when missing.
std::string HeaderParameter(const std::string& value, const char* name, std::string* charset = nullptr);

// The S/MIME part flags of a top-level Content-Type value: multipart/signed, or application/(x-)
// pkcs7-mime enveloped (smime-type "envelop...", or no smime-type but a ".p7m" among the parameters)
// or opaque-signed (smime-type "signed-..."); 0 for anything else.
uint32_t SmimePartFlags(const std::string& contentTypeValue);

} // namespace knapi
