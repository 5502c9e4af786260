// The pluggable "cid" and "norix" protocols of the URL moniker library. The library's start-up
// registers the one session factory for both namespaces; each request gets a protocol object of its
// own, so that two pictures loading at once never see each other's data.
//
// A "norix:" URL names an entry of the server's archives and gives its HTML body; it comes from the
// HTML of mails, which strangers write, so only entries inside an archive share of a logged-on account
// are read. Every other URL ("cid:") is asked from the client windows registered with
// KNRegisterCIDHandler: the first whose parent answers supplies the stream.
#include "formats/urlproto.h"
#include "owners.h"
#include "core/archivepaths.h"
#include "core/textconv.h"
#include "items/textstreams.h"

#include <new>
#include <string>
#include <urlmon.h>
#include <utility>
#include <vector>

namespace knapi {

namespace {

// The registered windows, guarded by their own critical section from load to unload.
class CidHandlerList {
public:
    CidHandlerList() { InitializeCriticalSection(&m_lock); }
    ~CidHandlerList() { DeleteCriticalSection(&m_lock); }

    class Lock {
    public:
        explicit Lock(CidHandlerList& list) : m_list(list) { EnterCriticalSection(&m_list.m_lock); }
        ~Lock() { LeaveCriticalSection(&m_list.m_lock); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        CidHandlerList& m_list;
    };

    // Callers hold the lock.
    std::vector<HWND>& Windows() { return m_windows; }
    void DropDestroyed()
    {
        std::vector<HWND> alive;
        for (HWND window : m_windows)
            if (IsWindow(window)) alive.push_back(window);
        m_windows.swap(alive);
    }

private:
    CRITICAL_SECTION m_lock;
    std::vector<HWND> m_windows;
};

CidHandlerList g_handlers;

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix)
{
    return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

LRESULT NotifyParent(HWND window, CidRequest& request, UINT code)
{
    request.header.hwndFrom = window;
    request.header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window));
    request.header.code = code;
    return SendMessageW(GetParent(window), WM_NOTIFY, request.header.idFrom, reinterpret_cast<LPARAM>(&request));
}

class CImplCidProtocol : public IInternetProtocol {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        if (riid == IID_IInternetProtocol || riid == IID_IUnknown || riid == IID_IInternetProtocolRoot) {
            *out = static_cast<IInternetProtocol*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }

    HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD,
                                    HANDLE_PTR) override
    {
        m_sink.Reset();
        m_stream.Reset();
        m_bytes = 0;
        if (!url) return E_INVALIDARG;
        if (StartsWithNoCase(url, L"norix")) return StartArchiveFile(url, sink);
        return StartFromHandlers(url, sink);
    }
    HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Abort(HRESULT, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Terminate(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override
    {
        ULONG count = 0;
        if (!m_stream) {
            if (read) *read = 0;
            return S_FALSE;
        }
        const HRESULT hr = m_stream->Read(buffer, size, &count);
        if (read) *read = count;
        m_bytes += count;
        if (hr != S_FALSE && count != 0) return hr;
        // The data is complete.
        m_stream.Reset();
        // The request ends here; it lets go of its sink after the last report.
        ComRef<IInternetProtocolSink> sink(m_sink.Detach());
        const ULONG total = m_bytes;
        m_bytes = 0;
        if (sink) {
            sink->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, total, total);
            sink->ReportResult(S_OK, 0, nullptr);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRequest(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnlockRequest() override { return S_OK; }

private:
    ~CImplCidProtocol() = default;

    HRESULT StartArchiveFile(LPCWSTR url, IInternetProtocolSink* sink)
    {
        // The scheme, its colon and two slashes; the browser closes the path with a slash.
        const size_t length = wcslen(url);
        std::wstring path = length > 8 ? std::wstring(url + 8, length - 9) : std::wstring();
        char ansi[MAX_PATH * 2] = {};
        if (path.size() < MAX_PATH) WideToAnsi(ansi, path.c_str(), sizeof ansi);
        // A path outside the share gives what an unreadable file gives: an empty body.
        char local[MAX_PATH + 4] = {};
        CXTextStream* stream = LocalPathInArchiveShare(ansi, local, MAX_PATH) ? CreateTextStreamFromFile(local)
                                                                              : new (std::nothrow) CXTextStream();
        if (!stream) return E_OUTOFMEMORY;
        m_stream = ComRef<IStream>(stream);
        m_sink = ComRef<IInternetProtocolSink>::Share(sink);
        if (sink) sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_AVAILABLEDATASIZEUNKNOWN, 0, 0);
        return S_OK;
    }

    HRESULT StartFromHandlers(LPCWSTR url, IInternetProtocolSink* sink)
    {
        CidRequest request = {};
        request.url = url;
        HWND answered = nullptr;
        std::vector<HWND> others;
        {
            CidHandlerList::Lock lock(g_handlers);
            std::vector<HWND>& windows = g_handlers.Windows();
            for (size_t i = 0; i < windows.size();) {
                const HWND window = windows[i];
                if (!IsWindow(window)) {
                    windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                ++i;
                if (!answered && NotifyParent(window, request, kCidResolve) != 0) answered = window;
            }
            for (HWND window : windows)
                if (window != answered) others.push_back(window);
        }
        // A stream in the record comes with one reference for the protocol.
        ComRef<IStream> stream(request.stream);
        if (!answered) return INET_E_USE_DEFAULT_PROTOCOLHANDLER;
        m_sink = ComRef<IInternetProtocolSink>::Share(sink);
        m_stream = std::move(stream);
        m_bytes = 0;
        // The others learn that the URL is taken care of; a stream they hand over anyway is not used.
        for (HWND window : others) {
            CidRequest told = request;
            told.stream = nullptr;
            NotifyParent(window, told, kCidResolved);
            ComRef<IStream> unused(told.stream);
        }
        request.fileName[259] = 0;
        if (sink) {
            sink->ReportProgress(BINDSTATUS_CACHEFILENAMEAVAILABLE, request.fileName);
            sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_AVAILABLEDATASIZEUNKNOWN, 0, 0);
        }
        return S_OK;
    }

    LONG m_refs = 1;
    ComRef<IInternetProtocolSink> m_sink;
    ComRef<IStream> m_stream;
    ULONG m_bytes = 0;
};

class CImplSessionFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: counted, never deleted.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&m_refs); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IInternetProtocol) return E_FAIL;
        CImplCidProtocol* protocol = new (std::nothrow) CImplCidProtocol();
        if (!protocol) return E_OUTOFMEMORY;
        *out = static_cast<IInternetProtocol*>(protocol);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    LONG m_refs = 0;
};

CImplSessionFactory g_sessionFactory;

} // namespace

IClassFactory* SessionFactory() { return &g_sessionFactory; }

void FreeCidHandlerList()
{
    CidHandlerList::Lock lock(g_handlers);
    std::vector<HWND>().swap(g_handlers.Windows());
}

} // namespace knapi

using namespace knapi;

extern "C" int __stdcall KNRegisterCIDHandler(HWND window)
{
    try {
        CidHandlerList::Lock lock(g_handlers);
        g_handlers.DropDestroyed();
        g_handlers.Windows().push_back(window);
    } catch (const std::bad_alloc&) {
        // The list could not grow; the window answers nothing.
        return 0;
    }
    return 1;
}

extern "C" void __stdcall KNUnregisterCIDHandler(HWND window)
{
    CidHandlerList::Lock lock(g_handlers);
    std::vector<HWND>& windows = g_handlers.Windows();
    std::vector<HWND> kept;
    for (HWND candidate : windows)
        if (candidate != window && IsWindow(candidate)) kept.push_back(candidate);
    windows.swap(kept);
}
