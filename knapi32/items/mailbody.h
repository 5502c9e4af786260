// The mail body loader and the text forms in which a message's addresses are stored.
//
// A mail item that is an archive entry or a job is filled lazily from the entry's side files (".001"
// body text, ".0tx" properties, ".$00" attachment directory) the first time its body, its recipient
// lists or its sender are asked for. The loader does not know the mail item class: the item hands it
// its fields through MailBodyParts and keeps everything the loader makes.
//
// Address texts on disk:
// - address lines (the To, Cc, Bcc and ReplyTo properties): one recipient per line, OEM, optionally a
//   quoted display name and the address in angle brackets;
// - attendee lines: one address per line with its UID, flags and two further words in hexadecimal;
// - the recipient trailer of a plain text ("To: " and "Cc: " lines with continuation lines).
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace knapi {

class FolderNames;

class CAccount;
struct ApiHandle;
class CAddress;
class CAddresses;
class CAttendees;
class CAttachments;
class CFormattedText;
struct PropertyHandle;
struct SendRec;

// Property ids of an entry's property file that the loader and the address writers use (the HTML
// body and the inline-image records have theirs beside the text streams and the entry files).
const uint32_t kPropReplyTo = 24;
const uint32_t kPropTo = 25;
const uint32_t kPropCc = 26;
const uint32_t kPropBcc = 27;
const uint32_t kPropSenderName = 28;
const uint32_t kPropAttendees = 40;
const uint32_t kPropTemplateBase = 46;
const uint32_t kPropBodyCharset = 231;
const uint32_t kPropValue242 = 242;
const uint32_t kPropValue310 = 310;
const uint32_t kPropBodyComposition = 3501;
const uint32_t kPropTextBlockPlace = 3502;
const uint32_t kPropTextBlockFlag = 3503;

// Bit of the mail item's flag byte that says the body has been loaded (or tried).
const uint8_t kMailBodyLoaded = 0x02;

// The entry's FlagsEx bit that marks a UTF-8 body file.
const uint32_t kFlagsExUtf8Body = 0x1000;

enum class MailList { To, Cc, Bcc, ReplyTo };

// What the loader fills, handed over by the mail item. The getters make the object when it is missing
// and return it without a new reference: the item keeps it.
struct MailBodyParts {
    CAccount* account = nullptr;
    uint8_t* flags = nullptr;                        // the item's flag byte (kMailBodyLoaded)
    int32_t* value242 = nullptr;                     // the item's values 242 and 310
    int32_t* value310 = nullptr;
    std::function<CFormattedText*()> body;           // MailItem.BodyText without loading again
    std::function<CAddresses*(MailList)> list;       // the list, made empty when missing
    std::function<CAddress*()> sender;               // the From address, made when missing
    // CMailItem::MapInlineImage: buffer holds the content id; on success it becomes the image map entry
    // (content id, 0x01, local path of the data file). The long name is ANSI.
    std::function<bool(std::string& buffer, const char* longName)> mapInlineImage;
    // The entry's folder as the walk that made the item listed it, when it did: body and property files
    // it lacks are not looked for.
    const FolderNames* names = nullptr;
};

// Fills body, lists, sender and the values 242/310 from the files of the entry whose local base path
// (FileName without extension) is given. Runs once per item: the loader itself sets the loaded bit
// (even when the property file cannot be opened) and returns 1 at once when it finds the bit set, so
// the caller must not set it beforehand. Returns 1, or 0 when the property file cannot be opened (the
// recipients then come from the plain text's trailer).
int LoadMailBody(MailBodyParts& item, const char* base, const SendRec* record);

// CMailItem::MapInlineImage for an item's attachment collection: finds the attachment by its long
// name, gives it the description "cid:" + content id when it has none, and makes the buffer the image
// map entry with the data file base + ".$%02X" (index + 1), localized through the account when there is
// one. False (buffer unchanged) when no attachment has that name.
bool MapInlineImageEntry(CAttachments* attachments, CAccount* account, const char* fileName, std::string& buffer,
                         const char* longName);

// The whole content of a file (knp layer); out is left as it is when the file cannot be opened.
void ReadWholeFile(const char* path, std::string& out);
// The content of the first attachment of base + ".$00" that is part of the body (flag 0x100) and is
// ".txt", or with the HTML flag also ".htm"/".html". Empty when there is none.
void ReadBodyPartAttachment(const char* base, std::string& out, bool html);

// One parsed address line: display name and address, as they stand in the text (OEM).
struct AddressLineParts {
    std::string displayName;
    std::string address;
};
// The address lines of a text, in order (the byte rules of ParseAddressLines).
std::vector<AddressLineParts> SplitAddressLines(const char* text);
// Appends one address per line of the OEM text to the list.
void ParseAddressLines(const char* oemText, CAddresses* list);

// The addresses of a plain text's recipient trailer ("To: " / "Cc: " with continuation lines).
struct RecipientTrailer {
    std::vector<std::wstring> to;
    std::vector<std::wstring> cc;
    bool hasTo = false;   // a "To: " with an address behind it was found
    bool hasCc = false;
};
RecipientTrailer SplitRecipientTrailer(const wchar_t* text);
// Appends the trailer's addresses to the item's To and Cc lists (made when missing).
void ParseRecipientTrailer(MailBodyParts& item, const wchar_t* text);

// The address-line text of a recipient list as the To/Cc/Bcc properties hold it (OEM). Short names
// (fewer than 4 characters and no "@") are resolved through the server in batches of ten; what the
// server does not resolve is written as it stands. Empty for a null or empty list.
std::string BuildRecipientLines(CAccount* account, CAddresses* list);
// The same with the server reached through a request handle (none: nothing is resolved).
std::string BuildRecipientLines(ApiHandle* handle, CAddresses* list);
// Writes BuildRecipientLines into the property (replacing its value); nothing for a null list or
// when no address has text. Returns 0.
int WriteRecipientsProperty(CAccount* account, PropertyHandle* properties, uint32_t id, CAddresses* list);

// One attendee line: "\"name\" <address>,UID,FLAGS,W1 W2\r\n" or "address,UID,FLAGS,W1 W2\r\n" (OEM,
// numbers as eight upper-case hexadecimal digits).
std::string AddressListLine(const std::string& displayName, const std::string& address, uint32_t uid,
                            uint32_t flags, uint32_t word1, uint32_t word2);
struct AddressListEntry {
    std::string displayName;
    std::string address;
    uint32_t uid = 0;
    uint32_t flags = 0;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
};
// Parses one attendee line (without its line end). False when the line ends inside the display name,
// which ends the whole read.
bool ParseAddressListLine(const char* line, AddressListEntry* out);

// Reads the attendee lines of property id into the list. Returns 0.
int ReadAddressListProperty(const char* path, CAttendees* list, uint32_t id);
// Option bit 0 writes every attendee as invited (its reply bits cleared in the written word).
const unsigned kAddressListInvite = 1;
// Replaces property id by the list's attendee lines; returns the number of list entries (0 for an
// empty list, which leaves the property deleted).
int WriteAddressListProperty(PropertyHandle* properties, CAddresses* list, uint32_t id, unsigned options);
// The same on a property file by path; 0 for a null or empty list or a file that cannot be opened.
int WriteAddressListFile(const char* path, CAddresses* list, uint32_t id, unsigned options);

// A [count][2] array of BSTR: (i, 0) the e-mail address, (i, 1) the display name.
SAFEARRAY* AddressesToSafeArray(CAddresses* list);

} // namespace knapi

extern "C" {
// Splits one header address ("name" <address>, name <address>, <address> or a bare address) into the
// address and the display name (buffers of at least 200 bytes).
void __stdcall KNSMTPGetSingleAddress(const char* text, char* address, char* displayName);
}
