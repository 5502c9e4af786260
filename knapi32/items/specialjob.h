// Serial jobs: one stored mail (the template) sent to many recipients, each with its own values for a
// set of named variables that the server fills into the text. The job's header is written when the
// object is set up; the client then declares the names, adds each recipient after its values and
// sends. The names and every recipient's values travel as 2048-byte typed string lists in the job's
// property file, a copy of the template's.
#pragma once
#include "core/automation.h"
#include "propfile.h"
#include "knapi32.h"
#include <cstdint>
#include <cstdio>
#include <memory>
#include <windows.h>

namespace knapi {

class CMailItemBase;

// The properties a serial job adds to the template's property file.
const uint32_t kPropSerialTemplatePath = 46;
const uint32_t kPropSerialVariables = 47;
// Size of a names or values list.
const int kSerialBlockSize = 2048;

class CSpecialJob : public CAutomationImpl<ISpecialJob> {
public:
    // parent: the template item's MailItem interface; the job keeps it alive as every child does.
    CSpecialJob(IDispatch* parent, CMailItemBase* templateItem);
    ~CSpecialJob() override;

    // Makes the job file and its property file and writes the header. False when no job file can be
    // made; the object then writes nothing.
    bool Init();

    HRESULT STDMETHODCALLTYPE AddVariableName(BSTR name) override;
    HRESULT STDMETHODCALLTYPE AddRecipient(BSTR recipient) override;
    HRESULT STDMETHODCALLTYPE AddVariable(BSTR value) override;
    HRESULT STDMETHODCALLTYPE Send() override;
    HRESULT STDMETHODCALLTYPE put_From(BSTR text) override;

private:
    struct FileCloser {
        void operator()(FILE* file) const { fclose(file); }
    };
    struct PropertyCloser {
        void operator()(PropertyHandle* properties) const { KNCloseProperty(properties, 0); }
    };

    // Stores the text (OEM) as the next entry of a list; an entry that does not fit is left out.
    void AddToBlock(char* block, BSTR text);
    // Appends a list to the variables property through the one cursor of the job.
    void WriteBlock(const char* block);

    CMailItemBase* m_template;
    char m_names[kSerialBlockSize] = {};
    char m_values[kSerialBlockSize] = {};
    std::unique_ptr<FILE, FileCloser> m_job;
    std::unique_ptr<PropertyHandle, PropertyCloser> m_properties;
    char m_jobPath[MAX_PATH] = {};         // the server's name of the job file
    char m_localJobPath[MAX_PATH] = {};    // the same as this machine reaches it
    char m_propertyPath[MAX_PATH] = {};    // the job's property file, server's name
    uint32_t m_recipients = 0;
    uint32_t m_variableIndex = 0;
    int m_propertyCursor = 0;
};

// CMailItem::CreateSpecialJob: a new serial job of an archive entry, set up from it, with one reference;
// the body is loaded first. E_FAIL for an item that is no entry.
HRESULT CreateSpecialJob(CMailItemBase* item, ISpecialJob** out);

} // namespace knapi
