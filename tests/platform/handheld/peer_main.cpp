// The second process of the handheld's tests: it opens the handheld that the test made and reads or
// writes through the same library, as the device program and the desktop's remote API do side by side.
//   handheld_peer regwrite DIR PREFIX COUNT   writes COUNT DWORDs PREFIXi=i below HKCU\Concurrent
//   handheld_peer regcheck DIR                checks dwSyncedOnce, writes HKCU ...\Settings FromPeer
//   handheld_peer persist DIR                 checks what persist_test wrote and writes its own part
//   handheld_peer newmail DIR SUBJECT         makes a message of that subject in the first store's inbox
//   handheld_peer newcontact DIR NAME         saves a new contact of that last name
// Exits with 0 when done, 1 on wrong usage, 2 when the handheld does not open, 3 and above for the
// first check or write that failed.
#include "mailstore.h"
#include "pimstore.h"
#include "registry.h"
#include <cstring>
#include <cwchar>
#include <string>

using namespace handheld;

namespace {

const wchar_t kSettings[] = L"Software\\Zarvo\\Orlenta Quillet\\Settings";

int RegWrite(const Handheld& h, const std::wstring& prefix, int count)
{
    Registry r(h);
    for (int i = 0; i < count; ++i) {
        std::wstring key = L"Concurrent\\" + prefix + std::to_wstring(i % 3);
        if (r.CreateKey(Hive::currentUser, key, nullptr) != ERROR_SUCCESS) return 3;
        if (r.SetDword(Hive::currentUser, key, prefix + std::to_wstring(i), i) != ERROR_SUCCESS) return 4;
    }
    return 0;
}

int RegCheck(const Handheld& h)
{
    Registry r(h);
    DWORD type = 0;
    std::string data;
    if (r.QueryValue(Hive::localMachine, L"software\\microsoft\\6584542\\DWSYNCEDONCE", L"dwsyncedonce", &type, &data) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || data != std::string("\x01\0\0\0", 4))
        return 3;
    if (r.CreateKey(Hive::currentUser, kSettings, nullptr) != ERROR_SUCCESS) return 4;
    return r.SetDword(Hive::currentUser, kSettings, L"FromPeer", 4711) == ERROR_SUCCESS ? 0 : 5;
}

bool FindFolder(const MessageStore& mail, const wchar_t* name, EntryId* folder)
{
    std::vector<StoreRecord> stores;
    if (mail.ListStores(&stores) != Status::ok || stores.empty()) return false;
    std::vector<FolderRecord> folders;
    if (mail.ListFolders(stores[0].id, &folders) != Status::ok) return false;
    for (const FolderRecord& f : folders) {
        if (f.DisplayName() == name) {
            *folder = f.id;
            return true;
        }
    }
    return false;
}

int Persist(const Handheld& h)
{
    Registry r(h);
    DWORD type = 0;
    std::string data;
    if (r.QueryValue(Hive::currentUser, L"Software\\Test", L"FromParent", &type, &data) != ERROR_SUCCESS ||
        type != REG_SZ || data != std::string("p\0a\0r\0e\0n\0t\0\0\0", 14))
        return 3;

    MessageStore mail(h);
    EntryId inbox, outbox;
    if (!FindFolder(mail, L"Inbox", &inbox) || !FindFolder(mail, L"Outbox", &outbox)) return 4;
    std::vector<MessageRecord> messages;
    if (mail.ListMessages(inbox, &messages) != Status::ok || messages.size() != 1) return 5;
    const MessageRecord& m = messages[0];
    if (m.props.TextOr(tag::Subject, L"") != L"From parent" || m.recipients.size() != 1 ||
        m.recipients[0].TextOr(tag::DisplayName, L"") != L"Parent Recipient" || m.attachments.size() != 1)
        return 6;
    if (mail.ReadAttachmentData(m.id, m.attachments[0].number, &data) != Status::ok ||
        data != std::string("\0parent\xff", 8))
        return 7;

    PimStore pim(h);
    std::vector<Item> contacts, appointments;
    if (pim.ReadAll(ItemKind::contact, &contacts) != Status::ok || contacts.size() != 1 ||
        contacts[0].fields.Text(L"FileAs") != L"Parent, Contact")
        return 8;
    if (pim.ReadAll(ItemKind::appointment, &appointments) != Status::ok || appointments.size() != 1 ||
        !appointments[0].recurring || appointments[0].recurrence.Number(L"DayOfMonth") != 15)
        return 9;

    // This process's part: a registry value, a message with an attachment, a task, and the
    // parent's contact deleted.
    if (r.SetDword(Hive::currentUser, L"Software\\Test", L"FromChild", 5678) != ERROR_SUCCESS) return 10;
    MessageRecord made;
    if (mail.CreateMessage(outbox, &made) != Status::ok) return 11;
    if (mail.UpdateMessage(made.id, [](MessageRecord& rec) {
            rec.props.Set(PropValue::Text(tag::Subject, L"From child"));
            rec.AddAttachment().props.Set(PropValue::Text(tag::AttachFilename, L"c.txt"));
            return true;
        }) != Status::ok)
        return 12;
    if (mail.WriteAttachmentData(made.id, 0, "child") != Status::ok) return 13;
    Item task = Item::New(ItemKind::task);
    task.fields.SetText(L"Subject", L"Child task");
    task.fields.SetBool(L"Complete", true);
    if (pim.Save(task) != Status::ok) return 14;
    if (pim.Delete(contacts[0].oid) != Status::ok) return 15;
    return 0;
}

int NewMail(const Handheld& h, const std::wstring& subject)
{
    MessageStore mail(h);
    EntryId inbox;
    if (!FindFolder(mail, L"Inbox", &inbox)) return 3;
    MessageRecord made;
    if (mail.CreateMessage(inbox, &made) != Status::ok) return 4;
    return mail.UpdateMessage(made.id, [&](MessageRecord& m) {
        m.props.Set(PropValue::Text(tag::Subject, subject));
        return true;
    }) == Status::ok ? 0 : 5;
}

int NewContact(const Handheld& h, const std::wstring& name)
{
    Item contact = Item::New(ItemKind::contact);
    contact.fields.SetText(L"LastName", name);
    return PimStore(h).Save(contact) == Status::ok ? 0 : 3;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 1;
    Handheld h;
    if (Handheld::Open(argv[2], &h) != Status::ok) return 2;
    std::wstring command = argv[1];
    if (command == L"regwrite" && argc == 5) return RegWrite(h, argv[3], _wtoi(argv[4]));
    if (command == L"regcheck" && argc == 3) return RegCheck(h);
    if (command == L"persist" && argc == 3) return Persist(h);
    if (command == L"newmail" && argc == 4) return NewMail(h, argv[3]);
    if (command == L"newcontact" && argc == 4) return NewContact(h, argv[3]);
    return 1;
}
