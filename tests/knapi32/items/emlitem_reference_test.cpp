// Driven by check_emlitems.py, which writes Internet messages of the shapes real mailboxes hold and
// compares what a client reads from them with what Python's email package reads from the same bytes;
// skipped when run on its own.
//
// items.list names one message per line; this case opens name.eml as a mail item the way a client
// does (Account.ExecCommand 31) and writes what the item's members answer into name.out, one
// "key<TAB>value" line each, the value as the hexadecimal bytes of its UTF-8 text; the data of
// attachment n goes to name.n (from 1).
#include "common/files.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using kntest::Arg;
using kntest::Ref;
using testvariants::Text;

namespace {

// Converts to UTF-8 in two passes: the first call only measures, the second fills a buffer of
// exactly that size. An empty input returns early, because a length of zero would make the
// measuring call fail.
std::string Utf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Widens through the ANSI code page. With a length of -1 the count includes the terminator, so the
// buffer ends in a null that the final resize cuts off; an empty input gives an empty result.
std::wstring Wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

// Collects the lines of one .out file in memory; the test writes them out once the whole item has
// been read.
class Answers {
public:
    void Put(const char* key, const std::wstring& value)
    {
        text_ += key;
        text_ += '\t';
        // Each UTF-8 byte becomes two lowercase hex digits, so "é" is written as c3a9, and the key
        // and the tab stay plain ASCII.
        for (unsigned char c : Utf8(value)) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", c);
            text_ += hex;
        }
        text_ += '\n';
    }
    // Numbers take the same text path: 12 becomes the text "12" and is written as 3132.
    void Put(const char* key, long long value) { Put(key, std::to_wstring(value)); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Reads one BSTR property through a member pointer. A null object or a failing getter yields the
// marker text (failed) instead of stopping, so each key still gets its line.
template <class T>
std::wstring Get(T* object, HRESULT (__stdcall T::*getter)(BSTR*))
{
    BSTR b = nullptr;
    if (!object || FAILED((object->*getter)(&b))) return L"(failed)";
    return Text(b);
}

// Keys are the prefix plus email or name, so the list named to writes toemail and toname for each
// address.
void PutAddress(Answers& out, const char* prefix, Address* address)
{
    const std::string name = prefix;
    out.Put((name + "email").c_str(), Get(address, &Address::get_EMail));
    out.Put((name + "name").c_str(), Get(address, &Address::get_DisplayName));
}

// A null list counts as empty and writes a count of 0. Addresses whose Item call fails are left
// out, so the count line can exceed the number of address pairs that follow it.
void PutList(Answers& out, const char* key, Addresses* list)
{
    long count = 0;
    if (list) list->get_Count(&count);
    out.Put(key, count);
    for (long i = 0; i < count; ++i) {
        Arg index(testvariants::Long(i));
        Ref<Address> address;
        if (FAILED(list->Item(index.v, address.Put()))) continue;
        PutAddress(out, key, address.get());
    }
}

// Dates are written as year-month-day hour:minute:second. Anything that is not VT_DATE, or that
// fails to convert, writes none.
void PutDate(Answers& out, const char* key, const VARIANT& date)
{
    SYSTEMTIME t = {};
    if (V_VT(&date) != VT_DATE || !VariantTimeToSystemTime(V_DATE(&date), &t)) {
        out.Put(key, L"none");
        return;
    }
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    out.Put(key, text);
}

void PutItem(Answers& out, MailItem* mail, const std::string& dataBase)
{
    out.Put("subject", Get(mail, &MailItem::get_Subject));
    Ref<Address> from;
    // The from lines appear only when the item returns an address; a missing sender leaves no from
    // keys at all.
    if (SUCCEEDED(mail->get_From(from.Put())) && from) PutAddress(out, "from", from.get());
    Ref<Addresses> to, cc;
    mail->get_Recipients(to.Put());
    mail->get_CC(cc.Put());
    PutList(out, "to", to.get());
    PutList(out, "cc", cc.get());
    // VariantInit before the getter and VariantClear after it mean a failing getter never leaves
    // an undefined variant to clear.
    VARIANT when;
    VariantInit(&when);
    mail->get_StatusTime(&when);
    PutDate(out, "date", when);
    VariantClear(&when);
    Ref<FormattedText> body;
    if (SUCCEEDED(mail->get_BodyText(body.Put())) && body) {
        KnTextTypes type = KnTextPlain;
        body->get_Type(&type);
        out.Put("bodytype", static_cast<long long>(type));
        out.Put("plain", Get(body.get(), &FormattedText::get_PlainText));
        out.Put("html", Get(body.get(), &FormattedText::get_HTMLText));
    }
    Ref<Attachments> attachments;
    long count = 0;
    if (SUCCEEDED(mail->get_Attachments(attachments.Put())) && attachments) attachments->get_Count(&count);
    out.Put("attachments", count);
    // Items are looked up from 0, but the copied data files are numbered from 1, so the first
    // attachment goes to name.1.
    for (long i = 0; i < count; ++i) {
        Arg index(testvariants::Long(i));
        Ref<Attachment> a;
        if (FAILED(attachments->Item(index.v, a.Put()))) continue;
        out.Put("attachment", Get(a.get(), &Attachment::get_FileName));
        VARIANT size;
        VariantInit(&size);
        a->get_FileSize(&size);
        // Any size that is not returned as VT_UI8 is written as -1.
        out.Put("size", V_VT(&size) == VT_UI8 ? (long long)V_UI8(&size) : -1LL);
        const std::wstring path = Get(a.get(), &Attachment::get__Path);
        const std::wstring copy = Wide(dataBase + "." + std::to_string(i + 1));
        // A failed copy adds a copy line instead of failing the test, so the script sees which
        // attachment has no data file.
        if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) out.Put("copy", L"failed");
    }
}

// Splits the list into names. A trailing carriage return is dropped so that files with CRLF
// endings work, and blank lines are skipped.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

class EmlItemReference : public kntest::AccountTest {};

TEST_F(EmlItemReference, MessagesOpenAsMailItems)
{
    const char* folder = getenv("EMLITEM_REFERENCE_DIR");
    // Without the folder variable set by the driving script, the case is skipped rather than
    // failed.
    if (!folder) GTEST_SKIP() << "run by check_emlitems.py";
    const std::string dir = std::string(folder) + "\\";
    ASSERT_EQ(LogOn(), S_OK);
    int count = 0;
    for (const std::string& name : Lines(testsupport::ReadAll(dir + "items.list"))) {
        SCOPED_TRACE(name);
        Arg path(testvariants::Bstr(Wide(dir + name + ".eml")));
        VARIANT result;
        VariantInit(&result);
        // The path goes in as a BSTR. Only S_OK with a non-null dispatch result that answers
        // MailItem counts as an opened item.
        const HRESULT hr = m_account->ExecCommand(31, path.v, &result);
        Answers out;
        Ref<MailItem> mail;
        if (hr == S_OK && V_VT(&result) == VT_DISPATCH && V_DISPATCH(&result))
            V_DISPATCH(&result)->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(mail.Put()));
        VariantClear(&result);
        // The .out file is written even when the message did not open, with item no as its only
        // line, so the script can compare failures too.
        out.Put("item", mail ? L"yes" : L"no");
        if (mail) PutItem(out, mail.get(), dir + name);
        testsupport::WriteAll(dir + name + ".out", out.Text());
        ++count;
    }
    // An empty or blank items.list fails the test instead of passing with nothing checked.
    EXPECT_GT(count, 0);
}

} // namespace
