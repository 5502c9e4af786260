#include "items/specialjob.h"
#include "owners.h"
#include "core/account.h"
#include "core/archivepaths.h"
#include "sendrec.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "typedstrings.h"
#include "formats/convert/textconvert.h"
#include "items/formattedtext.h"
#include "items/jobfile.h"
#include "items/jobtext.h"
#include "items/mailbody.h"
#include "items/mailitem.h"
#include "items/textstreams.h"
#include <cstring>
#include <new>
#include <string>

namespace knapi {

namespace {

// Record bit of a message whose texts are UTF-8.
const uint32_t kFlagsExUtf8 = 0x1000;
// Typed strings of the new entries: the sender's display name, and the mark that sends the body loader
// to the template's files for the inline images.
const int kSRSenderDisplay = 55;
const int kSRSerialTemplate = 46;
// A list holds at most this many entries: the entry's number is its type byte.
const uint32_t kMaxBlockEntries = 255;
// Longest text a member takes; the lists and the job lines hold far less.
const int kMaxText = 1024;

std::string OemOf(BSTR text)
{
    std::string out(kMaxText * 2 + 1, '\0');
    WideToOem(&out[0], text ? text : L"", static_cast<int>(out.size()));
    out.resize(strlen(out.c_str()));
    return out;
}


} // namespace

CSpecialJob::CSpecialJob(IDispatch* parent, CMailItemBase* templateItem)
    : CAutomationImpl<ISpecialJob>(parent), m_template(templateItem)
{
}

CSpecialJob::~CSpecialJob()
{
    m_job.reset();
    m_properties.reset();
    // A job that was never handed in must not be left for the server to find.
    if (m_jobPath[0] && m_localJobPath[0]) DeleteFileA(m_localJobPath);
    if (m_template) m_template->ForgetSpecialJob(this);
}

bool CSpecialJob::Init()
{
    m_recipients = 0;
    m_variableIndex = 0;
    m_propertyCursor = 0;
    CAccount* account = m_template ? m_template->AccountObject() : nullptr;
    const SendRec* record = m_template ? m_template->Record() : nullptr;
    if (!account || !record) return false;
    m_job.reset(CreateJobFile(account, "JOB", m_jobPath));
    if (!m_job) {
        m_jobPath[0] = 0;
        return false;
    }
    account->LocalizePath(m_jobPath, m_localJobPath);

    // The job's property file starts as a copy of the template's.
    SendRec copy = *record;
    const char* fileName = GetSendRecString(&copy, kSRFileName);
    char templateBase[MAX_PATH] = {};
    m_template->GetPropertyFileName(templateBase);
    char localProperties[MAX_PATH] = {};
    ChangeExtension(localProperties, m_localJobPath, "0tx");
    ChangeExtension(m_propertyPath, m_jobPath, "0tx");
    if (templateBase[0]) {
        std::string source = std::string(templateBase) + ".0tx";
        CopyFileA(source.c_str(), localProperties, FALSE);
    }
    m_properties.reset(KNOpenProperty(localProperties, kPropOpenReadWrite));
    if (m_properties) {
        int cursor = 0;
        KNWriteProperty(m_properties.get(), kPropSerialTemplatePath, PropText, fileName,
                        static_cast<int>(strlen(fileName)), &cursor, 0);
    }

    FILE* job = m_job.get();
    const bool utf8 = (record->FlagsEx & kFlagsExUtf8) != 0;
    WriteJobLine(job, "@@dataformat email");
    if (utf8) WriteJobLine(job, "@@utf8body");
    ComBstr subject;
    m_template->DoGetSubject(subject.Out());
    std::string oemSubject = OemOf(subject.Get());
    if (!oemSubject.empty()) WriteJobLine(job, "@@SUBJECT %s", oemSubject.c_str());
    if (CMessageOptions* options = m_template->HeldOptions()) {
        VARIANT_BOOL hold = VARIANT_FALSE;
        if (SUCCEEDED(options->get_UserHold(&hold)) && hold) WriteJobLine(job, "@@WARTEN");
    }
    if (templateBase[0]) {
        std::string attachments = std::string(templateBase) + ".$00";
        if (GetFileAttributesA(attachments.c_str()) != INVALID_FILE_ATTRIBUTES)
            WriteJobLine(job, "@@SETSRFLAGS %d, %d, -1, %d", 2, 2, 256);
    }
    WriteJobLine(job, "@@SETSRSTR %d jk", kSRSerialTemplate);
    WriteJobLine(job, "@@COMMENTFILE %s", m_propertyPath);
    return true;
}

void CSpecialJob::AddToBlock(char* block, BSTR text)
{
    ++m_variableIndex;
    if (m_variableIndex > kMaxBlockEntries) return;
    std::string oem = OemOf(text);
    SetTypedString(block, kSerialBlockSize, oem.c_str(), -1, static_cast<int>(m_variableIndex));
}

void CSpecialJob::WriteBlock(const char* block)
{
    if (m_properties)
        KNWriteProperty(m_properties.get(), kPropSerialVariables, PropBytes, block, kSerialBlockSize,
                        &m_propertyCursor, 0);
}

HRESULT CSpecialJob::AddVariableName(BSTR name)
{
    if (!name || !*name) {
        WriteBlock(m_names);
        m_variableIndex = 0;
        return S_OK;
    }
    AddToBlock(m_names, name);
    return S_OK;
}

HRESULT CSpecialJob::AddVariable(BSTR value)
{
    AddToBlock(m_values, value);
    return S_OK;
}

HRESULT CSpecialJob::AddRecipient(BSTR recipient)
{
    if (m_job) {
        std::string oem = OemOf(recipient);
        WriteJobLine(m_job.get(), "@@NUMBERLIST %s|{bcc}%d", oem.c_str(), static_cast<int>(m_recipients + 1));
        WriteBlock(m_values);
    }
    memset(m_values, 0, sizeof m_values);
    ++m_recipients;
    m_variableIndex = 0;
    return S_OK;
}

HRESULT CSpecialJob::put_From(BSTR text)
{
    // The splitter reads ANSI and hands out the display name in OEM, as it does for header texts; fed
    // OEM text, or its result converted once more, every letter beyond ASCII would come out garbled.
    std::string ansi(kMaxText * 2 + 1, '\0');
    WideToAnsi(&ansi[0], text ? text : L"", static_cast<int>(ansi.size()));
    char address[kMaxText * 2 + 200] = {};
    char display[kMaxText * 2 + 200] = {};
    KNSMTPGetSingleAddress(ansi.c_str(), address, display);
    if (!m_job) return S_OK;
    char oemAddress[sizeof address] = {};
    KNAnsiToOem(address, oemAddress);
    WriteJobLine(m_job.get(), "@@FROM %s", oemAddress);
    if (display[0]) WriteJobLine(m_job.get(), "@@SETSRSTR %d %s", kSRSenderDisplay, display);
    return S_OK;
}

HRESULT CSpecialJob::Send()
{
    // Without a job file there is nothing to hand in: saying so beats a silent success.
    if (!m_job || !m_template) return E_FAIL;
    const SendRec* record = m_template->Record();
    const bool utf8 = record && (record->FlagsEx & kFlagsExUtf8) != 0;
    if (CFormattedText* body = m_template->BodyObject()) {
        ComRef<IXTextStream> stream;
        if (SUCCEEDED(body->get_TextStream(stream.Out())) && stream)
            WriteTextStreamToFile(m_job.get(), stream.Get(), utf8);
    }
    m_job.reset();
    m_properties.reset();
    CAccount* account = m_template->AccountObject();
    bool handedIn = account && RenameWithRetry(account->Paths(), m_jobPath);
    if (!handedIn) return E_FAIL;
    // The name is gone: the server has the job now.
    m_jobPath[0] = 0;
    m_localJobPath[0] = 0;
    return S_OK;
}

HRESULT CreateSpecialJob(CMailItemBase* item, ISpecialJob** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!item || !item->IsEntry()) return E_FAIL;
    if (!item->BodyLoaded()) item->LoadBody();
    CSpecialJob* job = new (std::nothrow) CSpecialJob(item->ItemDispatch(), item);
    if (!job) return E_OUTOFMEMORY;
    job->AddRef();
    item->KeepSpecialJob(job);
    job->Init();
    *out = job;
    return S_OK;
}

} // namespace knapi
