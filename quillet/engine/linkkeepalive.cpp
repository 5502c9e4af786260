#include "linkkeepalive.h"

#include "idfileformat.h"
#include "linkcodec.h"
#include "mysocket.h"
#include "trace.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class KeepAlive {
public:
    void Start(KeepAliveForm form, unsigned intervalMs)
    {
        Stop();
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = false;
        m_thread = std::thread([this, form, intervalMs] { Run(form, intervalMs); });
    }
    void Stop()
    {
        std::thread ending;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
            ending = std::move(m_thread);
        }
        m_wake.notify_all();
        if (ending.joinable()) ending.join();
    }

private:
    void Run(KeepAliveForm form, unsigned intervalMs)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            if (m_wake.wait_for(hold, std::chrono::milliseconds(intervalMs), [this] { return m_stop; })) return;
            hold.unlock();
            const bool sent = form == KeepAliveForm::ItemHeader ? SendItemHeader() : SendFileHeader();
            hold.lock();
            if (sent) DebugTrace(5, "KeepAlive: sent\n");
            if (!sent) {
                // The link is gone; the run learns of it by its own sends and receives.
                DebugTrace(3, "KeepAlive: send failed %d\n", WSAGetLastError());
                return;
            }
        }
    }
    static bool SendItemHeader()
    {
        ItemHeader header = {};
        header.ItemKind = kKeepAliveItemKind;
        return DeviceSocket.SendDataEx(&header, sizeof header) == static_cast<int>(sizeof header);
    }
    static bool SendFileHeader()
    {
        const DatFileHeader header = {kKeepAliveFileCode, 0};
        return DeviceSocket.SendDataEx(&header, sizeof header) == static_cast<int>(sizeof header);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = true;
    std::thread m_thread;
};

KeepAlive& TheKeepAlive()
{
    static KeepAlive* keepAlive = new KeepAlive; // its thread is ended by the run, never at the program's exit
    return *keepAlive;
}

} // namespace

void StartLinkKeepAlive(KeepAliveForm form, unsigned intervalMs) { TheKeepAlive().Start(form, intervalMs); }

void StopLinkKeepAlive() { TheKeepAlive().Stop(); }
