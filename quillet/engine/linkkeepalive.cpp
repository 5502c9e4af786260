/*
 * Runs one background thread per process that, every interval, sends an empty header of the chosen
 * form over the link until it is stopped or a send fails. Start always stops an earlier thread
 * before it launches a new one. Stop sets the stop flag under the lock, takes the thread out,
 * wakes it and joins it. StopOn stops only when the given link is the one recorded at Start. The
 * free functions at the end all forward to the one shared instance.
 */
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
    void Start(CMySocket& link, KeepAliveForm form, unsigned intervalMs)
    {
        // Assigning to m_thread while it still holds a joinable thread would call std::terminate,
        // so the earlier thread is ended and joined first.
        Stop();
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = false;
        m_link = &link;
        // The new thread waits on m_lock until this lock_guard is released, so it cannot see
        // m_stop before it is cleared.
        m_thread = std::thread([this, &link, form, intervalMs] { Run(link, form, intervalMs); });
    }
    void Stop()
    {
        std::thread ending;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
            ending = std::move(m_thread);
            m_link = nullptr;
        }
        m_wake.notify_all();
        // The join happens outside the lock: Run must take m_lock again to wake from its wait, so
        // joining while holding it would never return.
        if (ending.joinable()) ending.join();
    }

    void StopOn(const CMySocket& link)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_link != &link) return;
        }
        Stop();
    }

private:
    void Run(CMySocket& link, KeepAliveForm form, unsigned intervalMs)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            // Returns true only when m_stop is set. A plain time-out or a spurious wake-up with
            // m_stop false leads to a send.
            if (m_wake.wait_for(hold, std::chrono::milliseconds(intervalMs), [this] { return m_stop; })) return;
            // The send runs without the lock, so Start, Stop and StopOn on other threads are not
            // held up while SendDataEx blocks. Stop still waits for the send in its join.
            hold.unlock();
            const bool sent = form == KeepAliveForm::ItemHeader ? SendItemHeader(link) : SendFileHeader(link);
            hold.lock();
            if (sent) DebugTrace(5, "KeepAlive: sent\n");
            if (!sent) {
                // The link is gone; the run learns of it by its own sends and receives.
                DebugTrace(3, "KeepAlive: send failed %d\n", WSAGetLastError());
                return;
            }
        }
    }
    static bool SendItemHeader(CMySocket& link)
    {
        ItemHeader header = {};
        header.ItemKind = kKeepAliveItemKind;
        return link.SendDataEx(&header, sizeof header) == static_cast<int>(sizeof header);
    }
    static bool SendFileHeader(CMySocket& link)
    {
        const DatFileHeader header = {kKeepAliveFileCode, 0};
        return link.SendDataEx(&header, sizeof header) == static_cast<int>(sizeof header);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Starts true, so a Stop or StopOn before any Start finds nothing to end.
    bool m_stop = true;
    const CMySocket* m_link = nullptr;  // the link the running keep-alives go over
    std::thread m_thread;
};

KeepAlive& TheKeepAlive()
{
    // One link at a time: a process runs one synchronisation. Its thread is ended by the run, never at
    // the program's exit.
    static KeepAlive* keepAlive = new KeepAlive;
    return *keepAlive;
}

} // namespace

void StartLinkKeepAlive(CMySocket& link, KeepAliveForm form, unsigned intervalMs)
{
    TheKeepAlive().Start(link, form, intervalMs);
}

void StopLinkKeepAlive() { TheKeepAlive().Stop(); }

void StopLinkKeepAliveOn(const CMySocket& link) { TheKeepAlive().StopOn(link); }
