// The conditions of a routing rule. They keep nothing of their own: each reads and writes its condition
// in the record of the rule it came from, which the rule keeps alive as their parent.
#pragma once
#include "core/automation.h"
#include "items/routingrecord.h"
#include "knapi32.h"
#include <windows.h>

namespace knapi {

// Only pointers are kept, so forward declarations are enough here.
class CAccount;
class CRoutingEntry;

// The collection over one rule record. It does not own the record, which must outlive it.
class CFilterEntries : public CAutomationImpl<IFilterEntries> {
public:
    CFilterEntries(CRoutingEntry* entry, CAccount* account, RoutingRuleRecord* record);

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, IFilterEntry** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Add(IFilterEntry** out) override;
    HRESULT STDMETHODCALLTYPE RemoveAll() override;

    // Entries reach the shared record through this accessor instead of keeping their own copy.
    RoutingRuleRecord* Record() const { return m_record; }

private:
    // Makes one entry for a slot that has already been checked; it adds the caller's reference.
    HRESULT MakeItem(int index, IFilterEntry** out);

    CAccount* m_account;
    // Shared with every entry; ConditionCount decides which slots Item and Add hand out.
    RoutingRuleRecord* m_record;
};

// One condition of the rule, identified only by its slot index in the collection's record.
class CFilterEntry : public CAutomationImpl<IFilterEntry> {
public:
    CFilterEntry(CFilterEntries* collection, CAccount* account, int index);

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Comparision(KnItemComparisions* out) override;
    HRESULT STDMETHODCALLTYPE put_Comparision(KnItemComparisions value) override;
    HRESULT STDMETHODCALLTYPE get_Object(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Object(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_Operator(KnFilterOperators* out) override;
    HRESULT STDMETHODCALLTYPE put_Operator(KnFilterOperators value) override;

private:
    // Indexes the record each time it is called, so it sees every change made through other
    // entries or through the collection.
    RoutingCondition& Condition() const { return m_collection->Record()->Conditions[m_index]; }
    // The rule string that holds this condition's value, numbered from kConditionStringBase upward
    // by slot.
    int StringNumber() const { return kConditionStringBase + m_index; }

    // Used to reach the record; the entry's parent object is also the collection.
    CFilterEntries* m_collection;
    CAccount* m_account;
    // Fixed at creation; RemoveAll or Add do not update it.
    int m_index;
};

// The conditions of a rule, one reference.
HRESULT MakeFilterEntries(CRoutingEntry* entry, CAccount* account, RoutingRuleRecord* record, IFilterEntries** out);

} // namespace knapi
