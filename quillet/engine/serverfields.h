// The entry field identifiers of the object library's extended field model that Quillet reads and
// writes: the server's own numbers, in one place for the read-out and the write-back.
#pragma once

#include <windows.h>

// Every literal here lies above LONG's maximum, so static_cast wraps it to a negative value of the
// LONG-typed enumeration, e.g. 0x80002000 becomes -2147475456.
enum : LONG {
    // Every entry.
    FieldStatus = static_cast<LONG>(0x80002000),
    // The read-out skips every mail, contact, task or appointment whose options have bit 1 set.
    FieldOptions = static_cast<LONG>(0x80002001),
    // A broadcast copy's number is stored here, and a mail's server ID ends with this number
    // followed by FieldTriesDone.
    FieldRndCount = static_cast<LONG>(0x8000200F),
    // A mail counts as a broadcast copy only when this is nonzero, FieldStatus has bit 0x40 set
    // and FieldExternalMessage is 0.
    FieldTotalBroadCastCnt = static_cast<LONG>(0x8000300C),
    FieldPriority = static_cast<LONG>(0x8000304C),
    FieldStatusTime = static_cast<LONG>(0x80007007),
    // Read as a local date: contacts, tasks and appointments convert it to UTC, while a mail keeps
    // it unconverted.
    FieldLastChangedTime = static_cast<LONG>(0x80007026),
    // Made relative to the archive root, this text is the server ID of contacts, tasks and
    // appointments.
    FieldFileName = static_cast<LONG>(0x8000803A),
    FieldSubject = static_cast<LONG>(0x8000803B),
    FieldTriesDone = static_cast<LONG>(0x80010009),
    FieldViewed = static_cast<LONG>(0x8000B04D),
    FieldExternalMessage = static_cast<LONG>(0x8000B052),
    FieldUserHold = static_cast<LONG>(0x8000B056),
    // Mails and jobs.
    FieldSRTo = static_cast<LONG>(0x80008038),
    FieldSRFrom = static_cast<LONG>(0x80008039),
    FieldSRFromDisplay = static_cast<LONG>(0x80008062),
    FieldContent = static_cast<LONG>(0xC000801C),
    FieldTo = static_cast<LONG>(0xC200800B),
    FieldCc = static_cast<LONG>(0xC200800C),
    FieldBcc = static_cast<LONG>(0xC200800D),
    // Contacts.
    FieldAddrStreet = static_cast<LONG>(0xE0008003),
    FieldAddrCity = static_cast<LONG>(0xE0008004),
    FieldAddrCountry = static_cast<LONG>(0xE0008005),
    FieldAddrDisplayName = static_cast<LONG>(0xE0008006),
    FieldAddrFirstName = static_cast<LONG>(0xE0008008),
    FieldAddrMiddleInitial = static_cast<LONG>(0xE0008009),
    FieldAddrLastName = static_cast<LONG>(0xE000800A),
    FieldAddrSalutation = static_cast<LONG>(0xE000800B),
    FieldAddrTitle = static_cast<LONG>(0xE000800C),
    FieldAddrCompany = static_cast<LONG>(0xE000800D),
    FieldAddrZipCode = static_cast<LONG>(0xE000800E),
    FieldAddrPhoneOffice = static_cast<LONG>(0xE000800F),
    FieldAddrPhonePrivate = static_cast<LONG>(0xE0008010),
    FieldAddrPhoneMobile = static_cast<LONG>(0xE0008011),
    FieldAddrFaxNumber = static_cast<LONG>(0xE0008012),
    FieldAddrAltFaxNumber = static_cast<LONG>(0xE0008013),
    FieldAddrEMail = static_cast<LONG>(0xE0008014),
    FieldAddrSMSNumber = static_cast<LONG>(0xE0008016),
    FieldAddrBirthday = static_cast<LONG>(0xE0008017),
    FieldAddrWebSite = static_cast<LONG>(0xE0008018),
    FieldAddrState = static_cast<LONG>(0xE0008019),
    FieldAddrAltEMail = static_cast<LONG>(0xE000801A),
    FieldAddrNotes = static_cast<LONG>(0xE000801E),
};
