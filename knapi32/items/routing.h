// The routing rules of an archive as automation objects: the collection reads "archive.urt" once; each
// rule works on a copy of its record until Commit writes it back into its slot.
#pragma once
#include "core/automation.h"
#include "core/itemfactory.h"
#include "items/routingrecord.h"
#include "knapi32.h"
#include <string>
#include <vector>
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;
class CRoutingEntry;

// The folder an archive's rule files live in (its ID, localised), or an empty text.
std::string RoutingFolder(CArchive* archive);

class CRoutingEntries : public CAutomationImpl<RoutingEntries> {
public:
    CRoutingEntries(CArchive* archive, CAccount* account);
    ~CRoutingEntries() override;

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, RoutingEntry** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Add(BSTR name, RoutingEntry** out) override;

    const std::string& Folder() const { return m_folder; }
    // The slot of the first rule "archive.urt" could not be read at, or -1 when it was read whole.
    int DamagedIndex() const { return m_damagedIndex; }

private:
    void Load();

    CAccount* m_account;
    std::string m_folder;
    std::vector<CRoutingEntry*> m_entries; // one internal reference each
    int m_damagedIndex = -1;
};

class CRoutingEntry : public CAutomationImpl<RoutingEntry> {
public:
    // index: the rule's slot in "archive.urt", -1 for a rule not yet in the file.
    CRoutingEntry(CRoutingEntries* parent, CAccount* account, const RoutingRuleRecord& record, int index);
    ~CRoutingEntry() override;

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_ValidUntil(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_ValidUntil(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_ValidFrom(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_ValidFrom(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_RouteAlways(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_RouteAlways(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Name(BSTR value) override;
    HRESULT STDMETHODCALLTYPE get_ExcludeAttachments(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_ExcludeAttachments(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_OnlySubject(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_OnlySubject(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_RouteAsCopy(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_RouteAsCopy(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Destinations(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_Destinations(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_AutoReply(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_AutoReply(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Forward(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_Forward(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE Delete() override;
    HRESULT STDMETHODCALLTYPE get_RouteOnlySubject(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_RouteOnlySubject(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_ReplacedSender(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_ReplacedSender(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_IncludeBefore(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_IncludeBefore(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_IncludeAfter(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_IncludeAfter(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE get_ForwardTo(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_ForwardTo(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_ForwardAs(KnRoutingDocTypes* out) override;
    HRESULT STDMETHODCALLTYPE put_ForwardAs(KnRoutingDocTypes value) override;
    HRESULT STDMETHODCALLTYPE get_Conditions(IFilterEntries** out) override;
    HRESULT STDMETHODCALLTYPE get_NewMessage(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_NewMessage(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Miscellaneous(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_Miscellaneous(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_DeleteMessage(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_DeleteMessage(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_UsedCount(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_LastUsed(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_Symbol(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Symbol(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_Color(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Color(LONG value) override;

    CAccount* AccountObject() const { return m_account; }
    RoutingRuleRecord& Record() { return m_record; }
    int Index() const { return m_index; }

    // The typed strings of the record as the members hand them out and take them.
    HRESULT GetRecordStringVariant(VARIANT* out, int type);
    // A text, or an entry item whose file name is taken.
    HRESULT PutRecordStringVariant(const VARIANT& value, int type);
    // A text only.
    HRESULT PutRecordStringBstr(int type, const VARIANT& value);

private:
    HRESULT FlagOut(uint16_t bit, VARIANT_BOOL* out) const;
    HRESULT WriteDestinations(const std::string& folder);
    HRESULT DestinationArray(VARIANT* out);

    CAccount* m_account;
    std::string m_folder;
    RoutingRuleRecord m_record;
    int m_index;
    SafeArrayOwner m_destinations;
    bool m_destinationsSet = false;
};

} // namespace knapi
