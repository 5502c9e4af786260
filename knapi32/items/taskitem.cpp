// The task item: its record values, the values of its property file, saving into the to-do archive,
// and the request, answer and report jobs of the task-request workflow.
#include "items/taskitem.h"
#include "core/outparams.h"
#include "core/errortexts.h"
#include "core/account.h"
#include "core/archive.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/textconv.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "owners.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "items/formattedtext.h"
#include "items/itemtext.h"
#include "items/jobtext.h"
#include "items/mailbody.h"
#include "items/textstreams.h"
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

// The source name of the automation errors raised by the task item.
const wchar_t kSource[] = L"NorixSOBJAPI.TaskItem";
// The archive number passed to CreateEntryInArchive when a task is saved.
const int kArchivePersonalToDo = 109;
// The sub-format written into request and answer job headers; a report job passes 0 instead.
const int kSubFormatTask = 15;
// The longest sender address written into the From string of a saved entry.
const int kFromMax = 99;
// The companies text is read up to this many bytes; the resources text has no limit.
const int kCompaniesMax = 500;
// Property value types: a 4-byte number, a text, and an answer value made of an 8-byte header
// followed by text.
const uint32_t kTypeNumber = 1;
const uint32_t kTypeText = 4096;
const uint32_t kPropAnswers = 39;
const uint32_t kTypeAnswerValue = 4099;

// Bits of the state byte. The low four bits are TaskStatus; these upper bits mark a request and
// its answer.
const uint8_t kStateRequest = 0x10;
const uint8_t kStateAccepted = 0x20;
const uint8_t kStateDeclined = 0x40;
// Bits of the flags byte. Bits 3–6 of the same byte hold the assignment state.
const uint8_t kFlagKeepCopy = 0x01;
const uint8_t kFlagReport = 0x02;
const uint8_t kFlagAnswering = 0x04;
// In the reminder word, the top bit turns the reminder on and the low 20 bits are the minutes
// before the base time.
const uint32_t kReminderOn = 0x80000000u;
const uint32_t kReminderOffsetMask = 0xFFFFFu;

// The members of a list, each held with an internal reference while the list is refilled.
struct HeldMembers {
    std::vector<CAddress*> members;
    // Each address is held with an internal reference, so it survives the list's Clear whatever
    // Clear releases. The references are dropped when the holder goes out of scope.
    explicit HeldMembers(CAddresses* list)
    {
        if (!list) return;
        for (int i = 0; i < list->ItemCount(); ++i)
            if (CAddress* a = list->ItemAt(i)) {
                a->InternalAddRef();
                members.push_back(a);
            }
    }
    ~HeldMembers()
    {
        for (CAddress* a : members) a->InternalRelease();
    }
    void RefillInto(CAddresses* list) const
    {
        if (!list) return;
        list->Clear();
        for (CAddress* a : members) list->Append(a);
    }
};

// The forward record of a mail entry: its archive entry is marked forwarded and every non-empty e-mail
// address of its To and Cc lists is appended to property 39. False when the record could not be written.
bool WriteForwardRecord(CMailItemBase* mail, CAddresses* to, CAddresses* cc)
{
    char base[MAX_PATH];
    mail->GetPropertyFileName(base);
    // Without a property file name there is nothing to write.
    if (!base[0]) return false;
    PropertyHandle* properties = KNOpenProperty(base, kPropOpenReadWrite);
    if (!properties) return false;
    bool ok = true;
    CAddresses* lists[] = {to, cc};
    // Index 0 is the To list, with kind 0; index 1 is Cc, with kind 2.
    for (int l = 0; l < 2; ++l) {
        if (!lists[l]) continue;
        for (int i = 0; i < lists[l]->ItemCount(); ++i) {
            CAddress* a = lists[l]->ItemAt(i);
            const wchar_t* email = a ? a->EMailText() : nullptr;
            if (!email || !*email) continue;
            // Each value is the kind (4 bytes), the current local seconds (4 bytes), then the
            // typed address text in up to 1000 bytes, of at most 255 characters.
            uint8_t value[8 + 1000] = {};
            uint32_t kind = l == 1 ? 2u : 0u;
            uint32_t now = static_cast<uint32_t>(GetLocalSeconds());
            memcpy(value, &kind, 4);
            memcpy(value + 4, &now, 4);
            SetTypedString(reinterpret_cast<char*>(value + 8), 1000, OemOf(email).c_str(), 255, 1);
            // Every write is tried even after one fails; ok records any failure.
            if (KNWriteProperty(properties, kPropAnswers, kTypeAnswerValue, value, 8, nullptr, 1) <= 0) ok = false;
        }
    }
    // The file is closed in every case. The entry is marked answered only when every write and the
    // close succeeded.
    if (!KNCloseProperty(properties, 0)) ok = false;
    if (ok) mail->MarkAnswered(true);
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// State

CTaskItem::CTaskItem(IDispatch* parent, CAccount* account) : TMailItem(parent, account)
{
    // SetEmptyRecord gives a new task its record before any entry is assigned.
    SetEmptyRecord();
}

CTaskItem::~CTaskItem() = default;

// The assignment state is bits 3–6 of the flags byte. Example: flags 0x2D give (0x2D >> 3) & 0x0F
// = 5.
int CTaskItem::AssignmentState() const { return (RecordByte(kTaskFlagsOffset) >> 3) & 0x0F; }

void CTaskItem::SetAssignmentState(int state)
{
    uint8_t flags = RecordByte(kTaskFlagsOffset);
    // Only bits 3–6 (mask 0x78) change. The state is cut to four bits, so 17 is stored as 1.
    SetRecordByte(kTaskFlagsOffset, static_cast<uint8_t>((flags & ~0x78) | ((state & 0x0F) << 3)));
}

void CTaskItem::LoadTaskValues()
{
    // The values are read at most once. The flag is set before any early return, so an item with
    // no record or property file keeps its in-memory values, and later puts are not overwritten.
    if (m_valuesLoaded) return;
    m_valuesLoaded = true;
    if (!m_record) return;
    char base[MAX_PATH];
    GetPropertyFileName(base);
    if (!base[0]) return;
    PropertyHandle* properties = KNOpenProperty(base, kPropOpenRead);
    if (!properties) return;
    // A number is taken only when exactly four bytes are read; otherwise the field keeps its
    // value.
    auto number = [&](uint32_t id, int32_t& field) {
        int32_t value = 0;
        if (KNReadProperty(properties, id, &value, sizeof value, nullptr, 0) == static_cast<int>(sizeof value))
            field = value;
    };
    number(kPropTaskTotalWork, m_totalWork);
    number(kPropTaskActualWork, m_actualWork);
    number(kPropTaskDateCompleted, m_dateCompleted);
    auto text = [&](uint32_t id, ComBstr& field, int limit) {
        // A text that already holds a non-empty value is not replaced by the file's value.
        if (field && field.Length()) return;
        // Without a limit the whole value is read, however long it is.
        int total = limit > 0 ? limit : KNReadProperty(properties, id, nullptr, 0, nullptr, 0);
        if (total <= 0) return;
        // The two spare zero bytes keep the buffer terminated after total+1 bytes are read into
        // it.
        std::vector<char> buffer(static_cast<size_t>(total) + 2, 0);
        int cursor = 0;
        if (KNReadProperty(properties, id, buffer.data(), total + 1, &cursor, 0) <= 0) return;
        if (BSTR value = WideOfOem(buffer.data())) field.Reset(value);
    };
    text(kPropTaskCompanies, m_companies, kCompaniesMax);
    text(kPropTaskResources, m_resources, 0);
    KNCloseProperty(properties, 0);
}

bool CTaskItem::WriteTaskProperties(PropertyHandle* properties)
{
    // Every put loads the values first, so unloaded values were never changed. Nothing is written
    // then, and the call counts as a success.
    if (!m_valuesLoaded) return true;
    if (!properties) return false;
    // All three numbers are written even when one fails; ok turns false on any failure.
    bool ok = KNWriteProperty(properties, kPropTaskTotalWork, kTypeNumber, &m_totalWork, 4, nullptr, 0) > 0;
    ok = KNWriteProperty(properties, kPropTaskActualWork, kTypeNumber, &m_actualWork, 4, nullptr, 0) > 0 && ok;
    ok = KNWriteProperty(properties, kPropTaskDateCompleted, kTypeNumber, &m_dateCompleted, 4, nullptr, 0) > 0 && ok;
    // A null text was never set and stays as the file has it. A non-empty text is written with its
    // terminating zero.
    if (m_companies) {
        // An emptied text must not leave the old one behind.
        std::string oem = OemOf(m_companies.Get());
        if (oem.empty())
            KNDeleteProperty(properties, kPropTaskCompanies);
        else
            ok = KNWriteProperty(properties, kPropTaskCompanies, kTypeText, oem.c_str(),
                                 static_cast<int>(oem.size() + 1), nullptr, 0) > 0 && ok;
    }
    if (m_resources) {
        std::string oem = OemOf(m_resources.Get());
        if (oem.empty())
            KNDeleteProperty(properties, kPropTaskResources);
        else
            ok = KNWriteProperty(properties, kPropTaskResources, kTypeText, oem.c_str(),
                                 static_cast<int>(oem.size() + 1), nullptr, 0) > 0 && ok;
    }
    return ok;
}

bool CTaskItem::BuildEntryRecord(SendRec* record)
{
    // The base record is built first; the task then copies its percent, start and due values into
    // it.
    if (!m_record || !CMailItemBase::BuildEntryRecord(record)) return false;
    uint8_t* target = reinterpret_cast<uint8_t*>(record);
    memcpy(target + kTaskPercentOffset, reinterpret_cast<const uint8_t*>(m_record) + kTaskPercentOffset, 4);
    uint32_t start = RecordWord(kTaskStartOffset);
    uint32_t due = RecordWord(kTaskDueOffset);
    memcpy(target + kTaskStartOffset, &start, 4);
    memcpy(target + kTaskDueOffset, &due, 4);
    // Options bits 12–14 are set to 5 (0x5000). ExtDocType gets 4 in its high nibble and keeps its
    // low nibble.
    record->Options = static_cast<uint16_t>((record->Options & ~0x7000) | 0x5000);
    record->ExtDocType = static_cast<uint8_t>((record->ExtDocType & 0x0F) | 0x40);
    // The values are loaded so that WriteTaskProperties writes them into the property file named
    // by the record's FileName.
    LoadTaskValues();
    const char* base = GetSendRecString(record, kSRFileName);
    PropertyHandle* properties = KNOpenProperty(base, kPropOpenReadWrite);
    if (!properties) return false;
    bool ok = WriteTaskProperties(properties);
    // The close is attempted even when writing failed, and both must succeed for true.
    return KNCloseProperty(properties, 0) && ok;
}

// ---------------------------------------------------------------------------------------------------
// MailItem members of the task

HRESULT CTaskItem::get_Type(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnTaskItem;
    return S_OK;
}

HRESULT CTaskItem::get_From(Address** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // DoFrom supplies the sender when it can. Otherwise an empty address, made once and kept in
    // m_fallbackSender, is returned.
    HRESULT hr = DoFrom(out);
    if (SUCCEEDED(hr)) return hr;
    // A task always answers a sender, if only an empty one.
    if (!m_fallbackSender) {
        CAddress* made = new (std::nothrow) CAddress(nullptr, m_account);
        if (!made) return E_OUTOFMEMORY;
        made->AddRef();
        m_fallbackSender = ComRef<CAddress>(made);
    }
    // Each caller receives its own reference.
    m_fallbackSender->AddRef();
    *out = static_cast<Address*>(m_fallbackSender.Get());
    return S_OK;
}

HRESULT CTaskItem::DoSave(VARIANT target, VARIANT)
{
    if (!m_account || !m_record) return E_FAIL;
    int created = 0;
    ComRef<IMessageItem2> entry;
    MailItemHook hook = [this](PropertyHandle* properties) { return WriteTaskProperties(properties); };
    // The hook writes the task properties into the new entry. When created is zero no entry was
    // made, and the result is returned as it is.
    HRESULT hr = CreateEntryInArchive(target, KnTaskItem, kArchivePersonalToDo, &created, entry.Out(), hook);
    if (FAILED(hr) || !created) return hr;
    CFieldSource* source = nullptr;
    // NewEntryRecord gives the new entry's record, along with the field source used to fill it.
    SendRec* record = NewEntryRecord(entry.Get(), &source);
    if (!record) return E_FAIL;

    uint8_t* bytes = reinterpret_cast<uint8_t*>(record);
    const uint8_t* mine = reinterpret_cast<const uint8_t*>(m_record);
    // The task's percent, due, start, reminder and reminder base are copied over the new record.
    memcpy(bytes + kTaskPercentOffset, mine + kTaskPercentOffset, 4);
    memcpy(bytes + kTaskDueOffset, mine + kTaskDueOffset, 4);
    memcpy(bytes + kTaskStartOffset, mine + kTaskStartOffset, 4);
    memcpy(bytes + kTaskReminderOffset, mine + kTaskReminderOffset, 4);
    memcpy(bytes + kTaskReminderBaseOffset, mine + kTaskReminderBaseOffset, 4);

    // The sender is the account's mail address, unless the task's sender (or the fallback sender)
    // has an e-mail address.
    std::string from = UserMailAddress(m_account);
    CAddress* sender = m_sender ? m_sender : m_fallbackSender.Get();
    if (sender && sender->EMailText() && *sender->EMailText()) from = OemOf(sender->EMailText());
    SetTypedString(record->Strings, kSendRecStringsSize, from.c_str(), kFromMax, kSRFrom);

    bool ok = true;
    // FillNewEntry writes the rest of the entry and sets ok to false on a partial failure. Only a
    // failed HRESULT deletes the entry; a false ok only turns the final result into E_FAIL.
    hr = FillNewEntry(entry.Get(), source, record, hook, &ok);
    ComVariant none;
    if (SUCCEEDED(hr)) hr = entry->Save(none.v, none.v);
    if (FAILED(hr)) {
        // The task does not take the new entry then, so nothing else could remove it: a save the server
        // refused leaves no half-made task behind.
        entry->Delete();
        return hr;
    }
    // The task becomes the new entry only when the entry lies in the task's own archive: a later
    // rewrite goes to the parent archive by entry number and would overwrite another entry there.
    if (!IsEntry() && SUCCEEDED(hr) && InParentArchive(entry.Get())) {
        // The task takes over the new entry's record and entry number, and its body counts as
        // loaded.
        SetEntryRecord(*record, source->EntryNumber());
        SetBodyLoaded();
    }
    if (SUCCEEDED(hr) && !ok) hr = E_FAIL;
    return hr;
}

bool CTaskItem::InParentArchive(IMessageItem2* entry) const
{
    ComRef<Archive> mine;
    CArchive* folder = nullptr;
    if (!ParentArchive(mine, &folder)) return false;
    bool same = false;
    ComRef<IDispatch> holder;
    ComRef<Archive> theirs;
    // The entry's parent is compared to the task's archive by path, ignoring case. A parent that
    // is not an archive, or a task without a parent archive, gives false.
    if (SUCCEEDED(entry->get_Parent(holder.Out())) && holder && theirs.QueryFrom(holder.Get(), __uuidof(Archive))) {
        CArchive* made = OwnObject<CArchive>(theirs.Get());
        same = made && _stricmp(made->Path(), folder->Path()) == 0;
    }
    return same;
}

// ---------------------------------------------------------------------------------------------------
// Requests, answers and reports

HRESULT CTaskItem::Send(VARIANT type, VARIANT flags)
{
    ForgetWalk();
    LoadBody();
    // With no To list (WriteRequest then fails) or exactly one recipient, a single request is
    // written. An empty list passes through the loop and writes nothing.
    if (!m_to || m_to->ItemCount() == 1) return WriteRequest(type, flags);
    // One request for each recipient, each with that recipient alone.
    HeldMembers all(m_to);
    HRESULT hr = S_OK;
    for (CAddress* address : all.members) {
        // Example: three recipients give three requests, each with one To entry. A failure stops
        // at that recipient.
        m_to->Clear();
        m_to->Append(address);
        hr = WriteRequest(type, flags);
        if (FAILED(hr)) break;
    }
    // The original list is restored after the loop, after a failure as well.
    all.RefillInto(m_to);
    return hr;
}

HRESULT CTaskItem::WriteRequest(const VARIANT& type, const VARIANT& flags)
{
    uint8_t state = RecordByte(kTaskStateOffset);
    // The request bit is set and both answer bits are cleared; for example, state 0x23 becomes
    // 0x13.
    state = static_cast<uint8_t>((state | kStateRequest) & ~(kStateAccepted | kStateDeclined));
    SetRecordByte(kTaskStateOffset, state);
    // A report, set by SendReport, keeps its assignment state; any other send becomes a request.
    // These changes are made even when the call then fails for lack of a list or an account.
    const bool report = AssignmentState() == kTaskAssignReport;
    if (!report) SetAssignmentState(kTaskAssignRequest);
    if (!m_to || !m_account) return E_FAIL;

    JobMessage message;
    FILE* job = nullptr;
    char serverPath[MAX_PATH] = {}, localPath[MAX_PATH] = {};
    HRESULT hr = BeginJob(message, &job, serverPath, localPath, 0x8004000A);
    if (FAILED(hr)) return hr;
    // type and flags count only when they are 32-bit integers; anything else gives 0.
    int typeValue = V_VT(&type) == VT_I4 ? V_I4(&type) : 0;
    int flagValue = V_VT(&flags) == VT_I4 ? V_I4(&flags) : 0;
    int distributionList = 0, emailFlag = 0;
    WriteJobHeader(m_account, message, job, 0, typeValue, &distributionList, &emailFlag,
                   report ? 0 : kSubFormatTask);
    WriteJobLine(job, "@@TRACKENTRY");
    LONG reminder = -1;
    get_Reminder(&reminder);
    // The reminder values go into the job only when a reminder is on; get_Reminder gives -1 when
    // it is off.
    if (reminder != -1) {
        WriteJobLine(job, "@@SETSRDATA 92,4, %d", static_cast<int>(RecordWord(kTaskReminderOffset)));
        WriteJobLine(job, "@@SETSRDATA %d, 4, %d", kTaskReminderBaseOffset,
                     static_cast<int>(RecordWord(kTaskReminderBaseOffset)));
    }
    WriteJobLine(job, "@@SETSRDATA %d,4, %d", kTaskStartOffset, static_cast<int>(RecordWord(kTaskStartOffset)));
    WriteJobLine(job, "@@SETSRDATA %d,4, %d", kTaskDueOffset, static_cast<int>(RecordWord(kTaskDueOffset)));
    WriteJobLine(job, "@@SETSRDATA %d, 4, %d", kTaskPercentOffset, static_cast<int>(RecordWord(kTaskPercentOffset)));
    // FinishJob receives the hook that writes the task values. Any failure is reported as E_FAIL.
    hr = FinishJob(m_account, message, localPath, job, 0, serverPath, flagValue, distributionList, emailFlag,
                   [this](PropertyHandle* properties) { return WriteTaskProperties(properties); });
    return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT CTaskItem::Answer(bool accept)
{
    if (!m_account || !m_record) return E_FAIL;
    {
        ComRef<Attachments> attachments;
        // The attachments object is requested only so that it gets made. The reference is dropped
        // at the end of the block, and m_attachments is used from then on.
        if (FAILED(DoAttachments(attachments.Out())) || !attachments) return E_FAIL;
    }
    // An empty list is loaded once more before the attachments are marked.
    if (m_attachments->ItemCount() == 0) m_attachments->EnsureLoaded();
    // The answer carries the request's attachments along.
    for (int i = 0; i < m_attachments->ItemCount(); ++i)
        if (CAttachment* a = m_attachments->At(i)) a->SetInlineMark(true);
    if (!m_to) {
        ComRef<Addresses> list;
        // DoRecipients is called only to have m_to made; the list it returns is dropped.
        DoRecipients(list.Out());
    }
    LoadTaskValues();

    // Accepting sets the accepted bit and clears the declined bit; declining does the reverse.
    // Example: state 0x53 accepted becomes 0x33.
    uint8_t state = RecordByte(kTaskStateOffset);
    if (accept)
        state = static_cast<uint8_t>((state & ~kStateDeclined) | kStateAccepted);
    else
        state = static_cast<uint8_t>((state | kStateDeclined) & ~kStateAccepted);
    SetRecordByte(kTaskStateOffset, state);
    SetAssignmentState(accept ? kTaskAssignAccepted : kTaskAssignDeclined);
    // The answering flag stays set while the job is prepared. The answer time is the current local
    // seconds.
    SetRecordByte(kTaskFlagsOffset, static_cast<uint8_t>(RecordByte(kTaskFlagsOffset) | kFlagAnswering));
    SetRecordWord(kTaskAnswerTimeOffset, static_cast<uint32_t>(GetLocalSeconds()));

    if (m_to) {
        // The answer goes to the one who sent the request, and to nobody else.
        m_to->Clear();
        m_to->AddNameAndEMail(GetSendRecString(m_record, kSRFrom), "");
    }

    // done clears the answering flag and passes the result through. It runs when BeginJob fails
    // and otherwise just before FinishJob, so the flag is already off when FinishJob runs the
    // hook.
    auto done = [this](HRESULT result) {
        SetRecordByte(kTaskFlagsOffset, static_cast<uint8_t>(RecordByte(kTaskFlagsOffset) & ~kFlagAnswering));
        return result;
    };
    JobMessage message;
    FILE* job = nullptr;
    char serverPath[MAX_PATH] = {}, localPath[MAX_PATH] = {};
    HRESULT hr = BeginJob(message, &job, serverPath, localPath, 0x8004000A);
    if (FAILED(hr)) return done(hr);
    int distributionList = 0, emailFlag = 0;
    WriteJobHeader(m_account, message, job, 0, 1, &distributionList, &emailFlag, kSubFormatTask);
    const char* recipient = GetEntryRecipient(m_record);
    // An @@FROM line is written only when the entry's recipient is set and differs, ignoring case,
    // from the account's own address.
    if (*recipient && _stricmp(recipient, UserMailAddress(m_account).c_str()) != 0)
        WriteJobLine(job, "@@FROM %s", recipient);
    WriteJobLine(job, "@@SETSRDATA %d, %d, %d", 390, 4, static_cast<int>(RecordWord(390)));
    WriteJobLine(job, "@@SETSRDATA %d, %d, %d", 394, 4, static_cast<int>(RecordWord(394)));
    WriteJobLine(job, "@@SETSRDATA %d, 4, %d", kTaskPercentOffset, static_cast<int>(RecordWord(kTaskPercentOffset)));
    WriteJobLine(job, "@@SETSRDATA %d, %d, %d", kTaskAnswerTimeOffset, 4,
                 static_cast<int>(RecordWord(kTaskAnswerTimeOffset)));
    WriteJobLine(job, "@@SETSRDATA %d, %d, %d", kTaskStartOffset, 4, static_cast<int>(RecordWord(kTaskStartOffset)));
    WriteJobLine(job, "@@SETSRDATA %d, %d, %d", kTaskDueOffset, 4, static_cast<int>(RecordWord(kTaskDueOffset)));
    done(S_OK);
    hr = FinishJob(m_account, message, localPath, job, 0, serverPath, 0, distributionList, emailFlag,
                   [this](PropertyHandle* properties) { return WriteTaskProperties(properties); });
    return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT CTaskItem::Accept() { return Answer(true); }
HRESULT CTaskItem::Decline() { return Answer(false); }

HRESULT CTaskItem::SendReport()
{
    if (!m_record) return E_FAIL;
    LoadTaskValues();
    // With the report assignment state, WriteRequest keeps that state and writes the header
    // without the task sub-format.
    SetAssignmentState(kTaskAssignReport);
    SetRecordByte(kTaskFlagsOffset, static_cast<uint8_t>(RecordByte(kTaskFlagsOffset) | kFlagAnswering));
    // type is the integer 1 and flags is empty, so WriteRequest uses flag value 0.
    VARIANT type, flags;
    V_VT(&type) = VT_I4;
    V_I4(&type) = 1;
    VariantInit(&flags);
    HRESULT hr = Send(type, flags);
    // The answering flag is cleared again whatever Send returned.
    SetRecordByte(kTaskFlagsOffset, static_cast<uint8_t>(RecordByte(kTaskFlagsOffset) & ~kFlagAnswering));
    return hr;
}

HRESULT CTaskItem::ExecCommand(LONG code, VARIANT in, VARIANT* result)
{
    // Only command 0, with a mail item as input and a writable result, is handled; anything else
    // fails.
    if (code != 0 || V_VT(&in) != VT_DISPATCH || !V_DISPATCH(&in) || !result ||
        !IsWritablePointer(result, sizeof(VARIANT)))
        return E_FAIL;
    ComRef<MailItem> mail;
    if (!mail.QueryFrom(V_DISPATCH(&in), __uuidof(MailItem))) return E_FAIL;
    CMailItemBase* other = OwnObject<CMailItemBase>(mail.Get());
    if (!other) return E_FAIL;
    HRESULT hr = S_OK;
    // Only a stored entry that is not a job entry gets a forward record. Any other mail item still
    // makes the command report true.
    if (other->IsEntry() && !other->IsJobEntry()) {
        other->LoadBody();
        LoadBody();
        CAddresses* theirTo = other->ToList();
        CAddresses* theirCc = other->CcList();
        if (!theirTo || !theirCc) return E_OUTOFMEMORY;
        // The mail's own recipient lists are held aside and the task's lists copied in for
        // WriteForwardRecord. The mail's lists are put back afterwards, whether or not writing
        // succeeded.
        HeldMembers keptTo(theirTo), keptCc(theirCc);
        HeldMembers ourTo(m_to), ourCc(m_cc);
        // The mail carries the task's recipients for the moment.
        ourTo.RefillInto(theirTo);
        ourCc.RefillInto(theirCc);
        // A tracking reply is sent only when the forward record was written.
        if (WriteForwardRecord(other, theirTo, theirCc))
            SendTrackingReply(other->AccountObject(), other->Record(), true, 7, 0);
        else
            hr = E_FAIL;
        keptTo.RefillInto(theirTo);
        keptCc.RefillInto(theirCc);
    }
    mail.Reset();
    if (FAILED(hr)) return hr;
    // On success, result is a VT_BOOL holding true.
    VariantInit(result);
    V_VT(result) = VT_BOOL;
    V_BOOL(result) = VARIANT_TRUE;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Task values

HRESULT CTaskItem::GetDate(int offset, VARIANT* out)
{
    return DateOut(static_cast<int32_t>(RecordWord(offset)), out);
}

HRESULT CTaskItem::TaskSeconds(const VARIANT& value, int32_t* seconds)
{
    // SecondsOfDate returns S_FALSE for a date out of range. That case raises DateOutOfRange and
    // returns E_FAIL.
    HRESULT hr = SecondsOfDate(value, seconds);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
        RaiseAutomationError(__uuidof(TaskItem), ErrorText::DateOutOfRange, kSource);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CTaskItem::PutDate(int offset, const VARIANT& value)
{
    int32_t seconds = 0;
    HRESULT hr = TaskSeconds(value, &seconds);
    if (FAILED(hr)) return hr;
    // The date is stored as a 32-bit seconds word at the given offset.
    SetRecordWord(offset, static_cast<uint32_t>(seconds));
    return S_OK;
}

HRESULT CTaskItem::GetFlag(int offset, uint8_t bit, VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = (RecordByte(offset) & bit) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CTaskItem::PutFlag(int offset, uint8_t bit, VARIANT_BOOL value)
{
    uint8_t byte = RecordByte(offset);
    // Only VARIANT_TRUE sets the bit; any other value, 1 included, clears it.
    SetRecordByte(offset, value == VARIANT_TRUE ? (byte | bit) : (byte & ~bit));
    return S_OK;
}

HRESULT CTaskItem::get_StartTime(VARIANT* out) { return GetDate(kTaskStartOffset, out); }
HRESULT CTaskItem::put_StartTime(VARIANT value) { return PutDate(kTaskStartOffset, value); }
HRESULT CTaskItem::get_DueTime(VARIANT* out) { return GetDate(kTaskDueOffset, out); }
HRESULT CTaskItem::put_DueTime(VARIANT value) { return PutDate(kTaskDueOffset, value); }

HRESULT CTaskItem::get_TaskStatus(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = RecordByte(kTaskStateOffset) & 0x0F;
    return S_OK;
}

HRESULT CTaskItem::put_TaskStatus(LONG value)
{
    uint8_t byte = RecordByte(kTaskStateOffset);
    // Only the low four bits are stored, so 18 becomes 2, and the request and answer bits stay as
    // they were.
    SetRecordByte(kTaskStateOffset, static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F)));
    return S_OK;
}

HRESULT CTaskItem::get_Percentage(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = RecordByte(kTaskPercentOffset) & 0x7F;
    return S_OK;
}

HRESULT CTaskItem::put_Percentage(LONG value)
{
    uint8_t byte = RecordByte(kTaskPercentOffset);
    SetRecordByte(kTaskPercentOffset, static_cast<uint8_t>((byte & 0x80) | (value & 0x7F)));
    return S_OK;
}

HRESULT CTaskItem::get_Reminder(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    uint32_t word = RecordWord(kTaskReminderOffset);
    // -1 means no reminder is set.
    if (!(word & kReminderOn)) {
        *out = -1;
        return S_OK;
    }
    *out = static_cast<LONG>(RecordWord(kTaskReminderBaseOffset) - (word & kReminderOffsetMask) * 60);
    return S_OK;
}

HRESULT CTaskItem::put_Reminder(LONG value)
{
    uint32_t word = RecordWord(kTaskReminderOffset);
    if (value == -1) {
        // Turning the reminder off keeps the offset and the base as they are.
        SetRecordWord(kTaskReminderOffset, word & ~kReminderOn);
        return S_OK;
    }
    // The reminder is kept as one minute before a base time one minute later.
    word = (word & ~(kReminderOffsetMask & ~1u)) | 1u | kReminderOn;
    SetRecordWord(kTaskReminderOffset, word);
    SetRecordWord(kTaskReminderBaseOffset, static_cast<uint32_t>(value) + 60);
    return S_OK;
}

HRESULT CTaskItem::get_KeepUpdatedCopy(VARIANT_BOOL* out) { return GetFlag(kTaskFlagsOffset, kFlagKeepCopy, out); }
HRESULT CTaskItem::put_KeepUpdatedCopy(VARIANT_BOOL value) { return PutFlag(kTaskFlagsOffset, kFlagKeepCopy, value); }
HRESULT CTaskItem::get_StatusReportOnCompletion(VARIANT_BOOL* out) { return GetFlag(kTaskFlagsOffset, kFlagReport, out); }
HRESULT CTaskItem::put_StatusReportOnCompletion(VARIANT_BOOL value)
{
    return PutFlag(kTaskFlagsOffset, kFlagReport, value);
}
// A read-only view of the request bit in the state byte.
HRESULT CTaskItem::get_Request(VARIANT_BOOL* out) { return GetFlag(kTaskStateOffset, kStateRequest, out); }

// The values of the property file are read before a put, so that a value put before the first read
// is not overwritten by the file's value when it is read later.
HRESULT CTaskItem::get_DateCompleted(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    LoadTaskValues();
    return DateOut(m_dateCompleted, out);
}

HRESULT CTaskItem::put_DateCompleted(VARIANT value)
{
    int32_t seconds = 0;
    HRESULT hr = TaskSeconds(value, &seconds);
    if (FAILED(hr)) return hr;
    LoadTaskValues();
    m_dateCompleted = seconds;
    return S_OK;
}

HRESULT CTaskItem::GetValue(const int32_t& field, LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // Loading first means a value from the property file is returned, unless a put came earlier.
    LoadTaskValues();
    *out = field;
    return S_OK;
}

HRESULT CTaskItem::PutValue(int32_t& field, LONG value)
{
    LoadTaskValues();
    field = value;
    return S_OK;
}

HRESULT CTaskItem::GetText(const ComBstr& field, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    LoadTaskValues();
    return BstrCopyOut(field.Get(), out);
}

HRESULT CTaskItem::PutText(ComBstr& field, BSTR value)
{
    LoadTaskValues();
    return TextIn(field, value);
}

HRESULT CTaskItem::get_TotalWork(LONG* out) { return GetValue(m_totalWork, out); }
HRESULT CTaskItem::put_TotalWork(LONG value) { return PutValue(m_totalWork, value); }
HRESULT CTaskItem::get_ActualWork(LONG* out) { return GetValue(m_actualWork, out); }
HRESULT CTaskItem::put_ActualWork(LONG value) { return PutValue(m_actualWork, value); }
HRESULT CTaskItem::get_Companies(BSTR* out) { return GetText(m_companies, out); }
HRESULT CTaskItem::put_Companies(BSTR value) { return PutText(m_companies, value); }
HRESULT CTaskItem::get_Resources(BSTR* out) { return GetText(m_resources, out); }
HRESULT CTaskItem::put_Resources(BSTR value) { return PutText(m_resources, value); }

// ---------------------------------------------------------------------------------------------------
// Factories

HRESULT MakeTaskItem(CArchive* archive, const SendRec& record, int entryNumber, bool job, MessageItem** out)
{
    // Wraps MakeArchiveItem for an existing entry record and entry number; job marks a job entry.
    return MakeArchiveItem<CTaskItem, TaskItem>(archive, &record, entryNumber, job, out);
}

HRESULT MakeNewTaskItem(CArchive* archive, MessageItem** out)
{
    // A new task has no record and entry number -1.
    return MakeArchiveItem<CTaskItem, TaskItem>(archive, nullptr, -1, false, out);
}

} // namespace knapi
