// The task item: a mail item that describes a task (start and due time, status, percentage, reminder,
// work figures, companies and resources) and carries the task-request workflow: a request to each
// recipient, the acceptance or refusal of a received request, and the status report back.
//
// Most task values live in the entry record; the work figures, the completion date, companies and
// resources live in the entry's property file, are read on first use and written on Save, in requests
// and in answers. A new task holds a zero-filled record at once, so that its fields can be set before it
// is saved.
#pragma once
#include "propfile.h"
#include "items/mailitem.h"
#include <cstdint>

namespace knapi {

class CArchive;

// Places of the task values in the entry record.
const int kTaskStartOffset = 386;     // seconds since 1970
const int kTaskDueOffset = 416;       // seconds since 1970
const int kTaskPercentOffset = 96;    // bits 0-6
const int kTaskStateOffset = 97;      // bits 0-3 status, 4 request, 5 accepted, 6 declined
const int kTaskFlagsOffset = 98;      // bit 0 keep copy, 1 report on completion, 2 answering, 3-6 assignment
const int kTaskReminderOffset = 92;   // bit 31 on, bit 30 kept, bits 0-19 offset in minutes
const int kTaskReminderBaseOffset = 84;
const int kTaskAnswerTimeOffset = 100;

// Property ids of the task values in the entry's property file.
const uint32_t kPropTaskDateCompleted = 201;
const uint32_t kPropTaskTotalWork = 202;
const uint32_t kPropTaskActualWork = 203;
const uint32_t kPropTaskCompanies = 204;
const uint32_t kPropTaskResources = 205;

// Assignment states (byte 98 bits 3-6).
const int kTaskAssignAccepted = 1;
const int kTaskAssignDeclined = 2;
const int kTaskAssignReport = 3;
const int kTaskAssignRequest = 5;

class CTaskItem : public TMailItem<TaskItem> {
public:
    // parent: the archive that holds (or will hold) the task, or none.
    CTaskItem(IDispatch* parent, CAccount* account);
    ~CTaskItem() override;

    // Fills a record and temporary entry files for a temporary IMessageItem2 entry of the task; false on
    // failure.
    bool BuildEntryRecord(SendRec* record);
    // Writes the task values into an open property file (only once they were loaded).
    bool WriteTaskProperties(PropertyHandle* properties);
    // Reads the task values from the entry's property file, once per item.
    void LoadTaskValues();

    // MailItem members that the task answers on its own.
    HRESULT DoSave(VARIANT target, VARIANT type) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override;
    HRESULT STDMETHODCALLTYPE Send(VARIANT type, VARIANT flags) override;
    HRESULT STDMETHODCALLTYPE get_From(Address** out) override;

    // TaskItem.
    HRESULT STDMETHODCALLTYPE get_StartTime(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_StartTime(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_DueTime(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_DueTime(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_TaskStatus(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_TaskStatus(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_Percentage(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Percentage(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_Reminder(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Reminder(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_KeepUpdatedCopy(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_KeepUpdatedCopy(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_StatusReportOnCompletion(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_StatusReportOnCompletion(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE Accept() override;
    HRESULT STDMETHODCALLTYPE Decline() override;
    HRESULT STDMETHODCALLTYPE get_DateCompleted(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_DateCompleted(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_TotalWork(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_TotalWork(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_ActualWork(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_ActualWork(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_Companies(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Companies(BSTR value) override;
    HRESULT STDMETHODCALLTYPE SendReport() override;
    HRESULT STDMETHODCALLTYPE get_Request(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE ExecCommand(LONG code, VARIANT in, VARIANT* result) override;
    HRESULT STDMETHODCALLTYPE get_Resources(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Resources(BSTR value) override;

private:
    // One request for the current recipient list.
    HRESULT WriteRequest(const VARIANT& type, const VARIANT& flags);
    // Accept (true) or Decline (false).
    HRESULT Answer(bool accept);
    HRESULT PutDate(int offset, const VARIANT& value);
    HRESULT GetDate(int offset, VARIANT* out);
    // The VARIANT's date as seconds since 1970; a date before 1970 fails with an automation error.
    HRESULT TaskSeconds(const VARIANT& value, int32_t* seconds);
    // A bit of the record's byte at an offset.
    HRESULT GetFlag(int offset, uint8_t bit, VARIANT_BOOL* out);
    HRESULT PutFlag(int offset, uint8_t bit, VARIANT_BOOL value);
    // A value of the property file, read from it first.
    HRESULT GetValue(const int32_t& field, LONG* out);
    HRESULT PutValue(int32_t& field, LONG value);
    HRESULT GetText(const ComBstr& field, BSTR* out);
    HRESULT PutText(ComBstr& field, BSTR value);
    int AssignmentState() const;
    // The new entry lies in the archive that is the task's parent.
    bool InParentArchive(IMessageItem2* entry) const;
    void SetAssignmentState(int state);

    bool m_valuesLoaded = false;
    ComRef<CAddress> m_fallbackSender;
    int32_t m_totalWork = 0;
    int32_t m_actualWork = 0;
    int32_t m_dateCompleted = 0;
    ComBstr m_companies;
    ComBstr m_resources;
};

// The task of an entry record for the archive factories: made with the archive as parent, takes the
// record and the entry number, marked as a job entry when `job` is set; one reference.
HRESULT MakeTaskItem(CArchive* archive, const SendRec& record, int entryNumber, bool job, MessageItem** out);
// A new, empty task of an archive (Archive.NewItem); one reference.
HRESULT MakeNewTaskItem(CArchive* archive, MessageItem** out);

} // namespace knapi
