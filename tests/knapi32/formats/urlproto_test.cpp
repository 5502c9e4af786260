// The "cid" and "norix" protocols as a client meets them: a URL moniker bound to a stream through
// urlmon, with handler windows of the test's own that answer "cid:" URLs, and entries in and outside
// the archive share of a logged-on account for "norix:" URLs. The protocol object's own answers
// (several requests at once, the end of the data) are checked on the object from the factory with a
// sink that records what it is told.
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "propfile.h"
#include "formats/urlproto.h"
#include "items/textstreams.h"
#include <gtest/gtest.h>
#include <string>
#include <urlmon.h>
#include <vector>

using namespace knapi;
using kntest::Ref;

namespace {

// A client's side of an asynchronous bind, as a browser binds the pictures of a page: the data is
// pulled as it is announced, and the bind ends with OnStopBinding.
class Download : public IBindStatusCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
            *out = static_cast<IBindStatusCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT hr, LPCWSTR) override
    {
        result = hr;
        stopped = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO* info) override
    {
        *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_NOWRITECACHE;
        const DWORD size = info->cbSize;
        memset(info, 0, size);
        info->cbSize = size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override
    {
        if (!medium || medium->tymed != TYMED_ISTREAM) return S_OK;
        char buffer[700];
        for (int guard = 0; guard < 100000; ++guard) {
            ULONG n = 0;
            const HRESULT hr = medium->pstm->Read(buffer, sizeof buffer, &n);
            data.append(buffer, n);
            if (hr != S_OK || n == 0) break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

    ULONG refs = 1;
    bool stopped = false;
    HRESULT result = E_PENDING;
    std::string data;
};

// Reads a URL as a client does: a URL moniker bound to a stream, the messages of the thread pumped
// until the bind ends. The bind's result; data holds what arrived.
HRESULT BindUrl(const std::wstring& url, std::string& data)
{
    data.clear();
    Ref<IMoniker> moniker;
    HRESULT hr = CreateURLMoniker(nullptr, url.c_str(), moniker.Put());
    if (FAILED(hr)) return hr;
    Ref<IBindCtx> context;
    hr = CreateBindCtx(0, context.Put());
    if (FAILED(hr)) return hr;
    Download download;
    hr = RegisterBindStatusCallback(context.get(), &download, nullptr, 0);
    if (FAILED(hr)) return hr;
    Ref<IStream> stream;
    hr = moniker->BindToStorage(context.get(), nullptr, IID_IStream, reinterpret_cast<void**>(stream.Put()));
    if (SUCCEEDED(hr)) {
        const DWORD until = GetTickCount() + 20000;
        while (!download.stopped && GetTickCount() < until) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (!download.stopped) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        hr = download.stopped ? download.result : E_ABORT;
    }
    RevokeBindStatusCallback(context.get(), &download);
    data = download.data;
    return hr;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// An entry's property file with the HTML body text.
void WriteEntry(const std::string& path, const std::string& html)
{
    PropertyHandle* properties = KNOpenProperty(path.c_str(), 1);
    ASSERT_NE(properties, nullptr) << path;
    KNWriteProperty(properties, kPropHtmlBody, 4096, html.c_str(), static_cast<int>(html.size()), nullptr, 0);
    KNCloseProperty(properties, 0);
}

// What the item model makes of an entry: the body as a text stream gives it.
std::string BodyOf(const std::string& path)
{
    std::vector<char> buffer(path.begin(), path.end());
    buffer.resize(buffer.size() + 4, 0);
    Ref<CXTextStream> stream(CreateTextStreamFromFile(buffer.data()));
    return stream->Text();
}

// A parent window that answers the notifications of its handler child as the test sets it, and keeps
// what it was sent.
struct HandlerWindow {
    HWND parent = nullptr;
    HWND child = nullptr;
    std::string data;                // what it answers with; empty: it does not answer
    std::wstring fileName;
    std::vector<UINT> codes;         // the codes it received
    std::vector<std::wstring> urls;

    HandlerWindow()
    {
        static const wchar_t* cls = RegisterClassOnce();
        parent = CreateWindowExW(0, cls, L"cid handler", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(parent, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, parent, reinterpret_cast<HMENU>(77), nullptr,
                                nullptr);
    }
    ~HandlerWindow()
    {
        KNUnregisterCIDHandler(child);
        if (IsWindow(parent)) DestroyWindow(parent);
    }
    HandlerWindow(const HandlerWindow&) = delete;
    HandlerWindow& operator=(const HandlerWindow&) = delete;

    static const wchar_t* RegisterClassOnce()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"CidHandlerTestParent";
        RegisterClassW(&wc);
        return wc.lpszClassName;
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<HandlerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != WM_NOTIFY || !self) return DefWindowProcW(window, message, wParam, lParam);
        auto* request = reinterpret_cast<CidRequest*>(lParam);
        EXPECT_EQ(request->header.hwndFrom, self->child);
        EXPECT_EQ(request->header.idFrom, 77u);
        EXPECT_EQ(wParam, 77u);
        EXPECT_EQ(request->stream, nullptr);
        self->codes.push_back(request->header.code);
        self->urls.push_back(request->url);
        if (self->data.empty()) return 0;
        // Answered also for code 213: the protocol must release what it does not use.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, self->data.size());
        memcpy(GlobalLock(memory), self->data.data(), self->data.size());
        GlobalUnlock(memory);
        CreateStreamOnHGlobal(memory, TRUE, &request->stream);
        wcsncpy(request->fileName, self->fileName.c_str(), 259);
        return 1;
    }
};

// Records what the protocol tells its sink.
class RecordingSink : public IInternetProtocolSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE Switch(PROTOCOLDATA*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReportProgress(ULONG status, LPCWSTR text) override
    {
        events.push_back("progress " + std::to_string(status) + " " + std::string(text, text + wcslen(text)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReportData(DWORD flags, ULONG progress, ULONG maximum) override
    {
        events.push_back("data " + std::to_string(flags) + " " + std::to_string(progress) + " " +
                         std::to_string(maximum));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReportResult(HRESULT result, DWORD, LPCWSTR) override
    {
        events.push_back("result " + std::to_string(result));
        return S_OK;
    }
    ULONG refs = 1;
    std::vector<std::string> events;
};

void NewProtocol(Ref<IInternetProtocol>& protocol)
{
    EXPECT_EQ(SessionFactory()->CreateInstance(nullptr, IID_IInternetProtocol,
                                               reinterpret_cast<void**>(protocol.Put())),
              S_OK);
}

std::string ReadAllFrom(IInternetProtocol* protocol, ULONG piece)
{
    std::string data;
    std::vector<char> buffer(piece);
    for (int guard = 0; guard < 10000; ++guard) {
        ULONG n = 0;
        const HRESULT hr = protocol->Read(buffer.data(), piece, &n);
        data.append(buffer.data(), n);
        if (hr != S_OK || n == 0) break;
    }
    return data;
}

class UrlProtocols : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        kntest::AccountTest::SetUp();
        ASSERT_EQ(LogOn(), S_OK);
        const std::string folder = ArchiveRoot() + "user\\00000001\\bilder";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        m_entry = folder + "\\0000002A";
        WriteEntry(m_entry + ".0tx", "<p>Gr\xc3\xbc\xc3\x9f" "e aus dem Archiv</p>");
        // Files of the share outside the archives, and outside the share altogether.
        m_outsideArchive = ShareRoot() + "SYSTEM\\0000BEEF";
        WriteEntry(m_outsideArchive + ".0tx", "<p>system secret</p>");
        m_outsideShare = m_folder.Path() + "\\0000CAFE";
        WriteEntry(m_outsideShare + ".0tx", "<p>outside secret</p>");
    }

    std::string m_entry, m_outsideArchive, m_outsideShare;
};

} // namespace

TEST_F(UrlProtocols, NorixServesEntriesInsideTheArchiveShareOnly)
{
    const std::string body = BodyOf(m_entry);
    ASSERT_NE(body.find("aus dem Archiv"), std::string::npos);
    ASSERT_NE(BodyOf(m_outsideArchive).find("secret"), std::string::npos) << "the entry is readable as such";

    const std::string archive = ArchiveRoot();
    const struct {
        const char* label;
        std::string path;
        bool served;
    } cases[] = {
        {"an entry of the archive", m_entry, true},
        {"with its extension", m_entry + ".0tx", true},
        {"dots that stay inside", archive + "user\\.\\00000001\\x\\..\\bilder\\0000002A", true},
        {"the share's system folder", m_outsideArchive, false},
        {"outside the share", m_outsideShare, false},
        {"dot-dot out of the archive", archive + "..\\SYSTEM\\0000BEEF", false},
        {"dot-dot from deep inside", archive + "user\\00000001\\bilder\\..\\..\\..\\..\\0000CAFE", false},
        {"another drive", "C:\\windows\\0000BEEF", false},
        {"the archive root's own name", archive.substr(0, archive.size() - 1), false},
        {"a folder named like the root", archive.substr(0, archive.size() - 1) + "X\\0000002A", false},
        {"a device path", "\\\\?\\" + m_outsideArchive, false},
        {"a relative path", "..\\..\\SYSTEM\\0000BEEF", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + c.path);
        std::string data;
        ASSERT_EQ(BindUrl(L"norix://" + Wide(c.path) + L"/", data), S_OK);
        if (c.served) EXPECT_EQ(data, body);
        else EXPECT_EQ(data, "");
    }
    std::string data;
    EXPECT_EQ(BindUrl(L"NORIX://" + Wide(m_entry) + L"/", data), S_OK);
    EXPECT_EQ(data, body) << "the scheme without regard to case";
}

TEST_F(UrlProtocols, CidFromTheFirstHandlerThatAnswers)
{
    HandlerWindow silent, answering, destroyed;
    answering.data = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x7f');
    answering.fileName = L"C:\\temp\\bild.png";
    destroyed.data = "never asked";
    ASSERT_EQ(KNRegisterCIDHandler(destroyed.child), 1);
    ASSERT_EQ(KNRegisterCIDHandler(silent.child), 1);
    ASSERT_EQ(KNRegisterCIDHandler(answering.child), 1);
    DestroyWindow(destroyed.parent);

    std::string data;
    ASSERT_EQ(BindUrl(L"cid:part1.0815@example.com", data), S_OK);
    EXPECT_TRUE(data == answering.data) << data.size() << " bytes";
    EXPECT_TRUE(destroyed.codes.empty());
    EXPECT_EQ(silent.codes, (std::vector<UINT>{kCidResolve, kCidResolved}));
    EXPECT_EQ(answering.codes, (std::vector<UINT>{kCidResolve}));
    ASSERT_EQ(silent.urls.size(), 2u);
    EXPECT_EQ(silent.urls[0], L"cid:part1.0815@example.com");

    // Unregistered, the answering window is asked no more; nobody answers and the URL does not bind.
    KNUnregisterCIDHandler(answering.child);
    silent.codes.clear();
    std::string none;
    const HRESULT hr = BindUrl(L"cid:part2@example.com", none);
    EXPECT_TRUE(FAILED(hr) || none.empty()) << std::hex << hr;
    EXPECT_EQ(silent.codes, (std::vector<UINT>{kCidResolve}));
    EXPECT_EQ(answering.codes.size(), 1u);
}

TEST_F(UrlProtocols, EachRequestHasItsOwnProtocolObject)
{
    HandlerWindow handler;
    handler.data = std::string(5000, 'c');
    handler.fileName = L"bild.gif";
    ASSERT_EQ(KNRegisterCIDHandler(handler.child), 1);

    Ref<IInternetProtocol> first, second;
    NewProtocol(first);
    NewProtocol(second);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    RecordingSink cidSink, norixSink;
    ASSERT_EQ(first->Start(L"cid:a@b", &cidSink, nullptr, 0, 0), S_OK);
    ASSERT_EQ(second->Start(Wide("norix://" + m_entry + "/").c_str(), &norixSink, nullptr, 0, 0), S_OK);
    // Read in turns: neither sees the other's data.
    std::string cid, norix;
    char buffer[700];
    for (int round = 0; round < 50; ++round) {
        ULONG n = 0;
        first->Read(buffer, sizeof buffer, &n);
        cid.append(buffer, n);
        second->Read(buffer, 7, &n);
        norix.append(buffer, n);
    }
    EXPECT_TRUE(cid == handler.data) << cid.size();
    EXPECT_EQ(norix, BodyOf(m_entry));
    const std::string cidTotal = std::to_string(handler.data.size());
    EXPECT_EQ(cidSink.events, (std::vector<std::string>{"progress 14 bild.gif", "data 17 0 0",
                                                        "data 12 " + cidTotal + " " + cidTotal, "result 0"}));
    const std::string norixTotal = std::to_string(norix.size());
    EXPECT_EQ(norixSink.events,
              (std::vector<std::string>{"data 17 0 0", "data 12 " + norixTotal + " " + norixTotal, "result 0"}));
    // The request let go of its sink at the end of its data.
    first.Reset();
    second.Reset();
    EXPECT_EQ(cidSink.refs, 1u);
    EXPECT_EQ(norixSink.refs, 1u);
}

TEST_F(UrlProtocols, ProtocolAnswers)
{
    Ref<IInternetProtocol> protocol;
    NewProtocol(protocol);
    // Nobody registered: the default handler is asked, and nothing is kept.
    RecordingSink sink;
    EXPECT_EQ(protocol->Start(L"cid:x@y", &sink, nullptr, 0, 0), INET_E_USE_DEFAULT_PROTOCOLHANDLER);
    EXPECT_EQ(sink.refs, 1u);
    ULONG n = 5;
    char buffer[8];
    EXPECT_EQ(protocol->Read(buffer, sizeof buffer, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(protocol->Seek(LARGE_INTEGER(), 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(protocol->Abort(S_OK, 0), E_NOTIMPL);
    EXPECT_EQ(protocol->Suspend(), E_NOTIMPL);
    EXPECT_EQ(protocol->Resume(), E_NOTIMPL);
    EXPECT_EQ(protocol->Continue(nullptr), S_OK);
    EXPECT_EQ(protocol->Terminate(0), S_OK);
    EXPECT_EQ(protocol->LockRequest(0), S_OK);
    EXPECT_EQ(protocol->UnlockRequest(), S_OK);
    Ref<IInternetProtocolRoot> root;
    EXPECT_EQ(protocol->QueryInterface(IID_IInternetProtocolRoot, reinterpret_cast<void**>(root.Put())), S_OK);
    Ref<IUnknown> other;
    EXPECT_EQ(protocol->QueryInterface(IID_IStream, reinterpret_cast<void**>(other.Put())), E_NOINTERFACE);
    EXPECT_EQ(SessionFactory()->CreateInstance(nullptr, IID_IStream, reinterpret_cast<void**>(other.Put())), E_FAIL);
    EXPECT_EQ(SessionFactory()->LockServer(TRUE), S_OK);

    // A norix entry read in pieces that end exactly with the data: the call after the last piece gives
    // 0 bytes and ends the request with S_OK.
    RecordingSink entrySink;
    ASSERT_EQ(protocol->Start(Wide("norix://" + m_entry + "/").c_str(), &entrySink, nullptr, 0, 0), S_OK);
    const std::string body = BodyOf(m_entry);
    EXPECT_EQ(ReadAllFrom(protocol.get(), static_cast<ULONG>(body.size())), body);
    EXPECT_EQ(entrySink.events.back(), "result 0");
    EXPECT_EQ(protocol->Read(buffer, sizeof buffer, &n), S_FALSE) << "nothing after the end";
}
