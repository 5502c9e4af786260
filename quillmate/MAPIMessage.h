// The device's handle on one CEMAPI message: each member reads or writes one property or one group
// (body, recipients, attachments) and turns it into or from the plain values of the device's mail
// record. Setters change the message at once; nothing calls SaveChanges: the handheld writes the
// message when it is released. Failures give a neutral result and a trace.
#pragma once
#include "mapimsgstore.h"
#include <string>
#include <vector>

class CMAPIMessage {
public:
    // Takes over the reference; made only by CMAPIFolder.
    explicit CMAPIMessage(IMessage* message) : m_message(message) {}
    CMAPIMessage(const CMAPIMessage&) = delete;
    CMAPIMessage& operator=(const CMAPIMessage&) = delete;

    IMessage* Message() const { return m_message; }

    // The first 16 bytes of the entry ID as a GUID text in braces, the device's name for the message.
    std::wstring GetMessageID();
    // Times in the device's local time.
    FILETIME GetDeliveryTime();
    FILETIME GetLastModificationTime();
    std::wstring GetSubject();
    std::wstring GetSenderName();
    // The address between "<" and ">" of the sender text; empty for a bare address.
    std::wstring GetOnlySenderEmail();
    // 0 low, 1 normal, 2 high; 1 when unset.
    BYTE GetPriority();
    // The read flag alone: 0 or 1.
    DWORD GetMessageFlags();
    bool HasAttachments();
    std::wstring GetBody();
    BOOL GetRecipients(std::vector<MailRecipient>& recipients);
    BOOL GetAttachments(std::vector<MAPIAttachmentRow>& rows);
    HRESULT OpenAttach(ULONG number, IAttach** attach);

    BOOL SetPriority(int priority);
    BOOL SetMessageFlags(DWORD flags);
    // time is the device's local time, as GetDeliveryTime gives it.
    BOOL SetDeliveryTime(const FILETIME& time);
    BOOL SetSubject(const std::wstring& text);
    BOOL SetSenderName(const std::wstring& text);
    BOOL SetSenderEmail(const std::wstring& text);
    BOOL SetBody(const std::wstring& text);
    // Makes the list the message's recipients, in place of those it had.
    bool SetRecipients(const std::vector<MailRecipient>& recipients);
    // Adds the list to the recipients the message has. One that the message already has (same type,
    // address and name) is not added a second time, so a mail updated run after run does not collect
    // copies of its own recipients.
    bool AddRecipients(const std::vector<MailRecipient>& recipients);
    HRESULT DeleteAllAttachments();
    HRESULT AttachFile(const std::wstring& fileName, const void* data, ULONG size);

    void Release();

private:
    FILETIME LocalTimeOf(ULONG tag, const wchar_t* propText, const wchar_t* failure);
    std::wstring GetText(ULONG tag, const wchar_t* propText, const wchar_t* failure);
    BOOL SetOne(const SPropValue& value, const wchar_t* failure);
    bool ModifyRecipientList(ULONG flags, const std::vector<MailRecipient>& recipients);

    IMessage* m_message;
};
