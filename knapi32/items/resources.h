// The account's fax resources: read-only views of the server's coverpages, broadcast lists, fax forms
// and graphics folder, each read when it is asked for and never refreshed.
#pragma once
#include "core/automation.h"
#include "core/itemfactory.h"
#include "knapi32.h"
#include <string>
#include <vector>

namespace knapi {

class CAccount;

// The account's resource root. Each collection getter builds a new object on every call, so a
// caller that asks twice gets two separately read snapshots; the two array properties instead
// return VARIANT arrays filled straight from server records.
class CResourceContainer : public CAutomationImpl<ResourceContainer> {
public:
    explicit CResourceContainer(CAccount* account);

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Coverpages(::Coverpages** out) override;
    HRESULT STDMETHODCALLTYPE get_BroadcastLists(::BroadcastLists** out) override;
    HRESULT STDMETHODCALLTYPE get_FaxForms(::FaxForms** out) override;
    HRESULT STDMETHODCALLTYPE get_FaxFormLayouts(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_CountryCodes(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_Graphics(::Graphics** out) override;

private:
    // May be null; the collections then come out empty and the locations as empty strings, since
    // every server read needs the account's handle.
    CAccount* m_account;
};

// One coverpage as the Coverpages collection found it: the file name within the coverpage folder
// and the display name read from the file's head, both fixed at construction.
class CCoverpage : public CAutomationImpl<Coverpage> {
public:
    CCoverpage(CAccount* account, std::wstring fileName, std::wstring displayName);
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_FileName(BSTR* out) override;

private:
    CAccount* m_account;
    std::wstring m_fileName;
    std::wstring m_displayName;
};

// One broadcast list: its file name and a description that is either the text from the file's head
// or, when the head gives none, the file name again.
class CBroadcastList : public CAutomationImpl<BroadcastList> {
public:
    CBroadcastList(CAccount* account, std::wstring name, std::wstring description);
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* out) override;

private:
    CAccount* m_account;
    std::wstring m_name;
    std::wstring m_description;
};

// One fax form, known only by the name read from its server record.
class CFaxForm : public CAutomationImpl<FaxForm> {
public:
    CFaxForm(CAccount* account, std::wstring name);
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;

private:
    CAccount* m_account;
    std::wstring m_name;
};

// Coverpage files of the account's coverpage folder, read once in the constructor. The two vectors
// grow together, so index i of each describes the same file; Item and Count rely on that pairing.
class CCoverpages : public CAutomationImpl<Coverpages> {
public:
    explicit CCoverpages(CAccount* account);
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, ::Coverpage** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Location(BSTR* out) override;

private:
    CAccount* m_account;
    std::vector<std::string> m_displayNames; // ANSI
    std::vector<std::string> m_fileNames;    // ANSI
    std::string m_location;                  // ANSI, localised
};

// Broadcast list files, read once in the constructor; m_names and m_descriptions are appended as a
// pair and so always have the same length. Unlike Coverpages, Location asks the server for the
// folder again on each call.
class CBroadcastLists : public CAutomationImpl<BroadcastLists> {
public:
    explicit CBroadcastLists(CAccount* account);
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, ::BroadcastList** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Location(BSTR* out) override;

private:
    CAccount* m_account;
    std::vector<std::string> m_names;        // ANSI file names
    std::vector<std::string> m_descriptions; // ANSI
};

// Fax form names from the server's form records, read in the constructor up to the first record
// the server does not return.
class CFaxForms : public CAutomationImpl<FaxForms> {
public:
    explicit CFaxForms(CAccount* account);
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, ::FaxForm** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Location(BSTR* out) override;

private:
    CAccount* m_account;
    std::vector<std::string> m_names; // ANSI
};

// Holds no list, only access to the graphics folder's location, which is asked for on each call.
class CGraphics : public CAutomationImpl<Graphics> {
public:
    explicit CGraphics(CAccount* account);
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Location(BSTR* out) override;

private:
    CAccount* m_account;
};

} // namespace knapi
