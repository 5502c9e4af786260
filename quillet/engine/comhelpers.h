// Small helpers for the engine's calls into the object library: texts handed out as BSTR taken over
// into CStrings and the entry fields read by their numeric identifiers; the owners of interface
// pointers, BSTRs and VARIANTs come from owners.h. Every call returns an HRESULT; a negative one is a
// failure, and a success that hands out no object counts as one too where an object is needed.
#pragma once
#include "afx.h"

#include <oleauto.h>

#include "knapi32.h"
#include "owners.h"
#include "serverfields.h"

// An OLE date as a file time of the same wall-clock reading, without a time-zone conversion.
inline bool DateToFileTime(DATE date, FILETIME& time)
{
    SYSTEMTIME system;
    if (!VariantTimeToSystemTime(date, &system)) return false;
    return SystemTimeToFileTime(&system, &time) != 0;
}

// The text of a BSTR result, which is freed; a failed call gives an empty text.
inline CString TakeText(HRESULT hr, BSTR text)
{
    CString result;
    if (SUCCEEDED(hr) && text) result = CString(static_cast<LPCWSTR>(text));
    SysFreeString(text);
    return result;
}

// Reads a text property: `getter` is called with a BSTR out pointer. False when the call failed.
template <class Getter>
bool GetText(Getter getter, CString& out)
{
    BSTR text = nullptr;
    const HRESULT hr = getter(&text);
    if (FAILED(hr)) {
        SysFreeString(text);
        return false;
    }
    out = TakeText(hr, text);
    return true;
}

// The fields of one archive entry.
class EntryFields {
public:
    // False when the entry's field collection cannot be obtained.
    bool Open(IMessageItem2* entry)
    {
        ComRef<IDispatch> dispatch;
        if (!entry || FAILED(entry->get_Fields(dispatch.Out())) || !dispatch) return false;
        return m_fields.QueryFrom(dispatch.Get(), IID_Fields);
    }
    // The field's value; false when the field cannot be read.
    bool Value(LONG id, ComVariant& value) const
    {
        if (!m_fields) return false;
        ComVariant index;
        ComVariant::Long(index, id);
        ComRef<Field> field;
        if (FAILED(m_fields->Item(index.v, field.Out())) || !field) return false;
        VariantClear(&value.v);
        return SUCCEEDED(field->get_Value(&value.v));
    }
    // The value as a number (0 when it cannot be read or converted).
    LONG Number(LONG id) const
    {
        ComVariant value;
        if (!Value(id, value)) return 0;
        if (FAILED(VariantChangeType(&value.v, &value.v, 0, VT_I4))) return 0;
        return V_I4(&value.v);
    }
    CString Text(LONG id) const
    {
        ComVariant value;
        if (!Value(id, value)) return CString();
        if (FAILED(VariantChangeType(&value.v, &value.v, 0, VT_BSTR))) return CString();
        return CString(static_cast<LPCWSTR>(V_BSTR(&value.v)));
    }
    // A date field; false when it cannot be read as a date.
    bool Date(LONG id, DATE& date) const
    {
        ComVariant value;
        if (!Value(id, value)) return false;
        if (FAILED(VariantChangeType(&value.v, &value.v, 0, VT_DATE))) return false;
        date = V_DATE(&value.v);
        return true;
    }
    bool SetNumber(LONG id, LONG number) const
    {
        ComVariant value;
        ComVariant::Long(value, number);
        return SetValue(id, value.v);
    }
    // Writes any value into the field; false when the field cannot be reached or refuses it.
    bool SetValue(LONG id, const VARIANT& value) const
    {
        if (!m_fields) return false;
        ComVariant index;
        ComVariant::Long(index, id);
        ComRef<Field> field;
        if (FAILED(m_fields->Item(index.v, field.Out())) || !field) return false;
        return SUCCEEDED(field->put_Value(value));
    }

private:
    ComRef<Fields> m_fields;
};
