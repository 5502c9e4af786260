/*
 * Holds the process's one RunContext and binds the run's global names to its members. The context
 * is made on first use and never deleted, so each reference below stays valid for the rest of the
 * process. RunOf gives a thread either the context it was passed or this one.
 */
#include "runcontext.h"

#include "defaultarchives.h"
#include "receiveproc.h"
#include "runstate.h"
#include "serverreadout.h"
#include "writeback.h"

RunContext& ProcessRun()
{
    // A function-local static is initialised once, even when threads call this together; the
    // context is never destroyed, so no reference outlives it.
    static RunContext* run = new RunContext;
    return *run;
}

// A thread started without a parameter works on the process's run.
RunContext& RunOf(LPVOID parameter) { return parameter ? *static_cast<RunContext*>(parameter) : ProcessRun(); }

// The names of the process's run's state.
namespace ArchiveGroups {
// Each binding calls ProcessRun, so the context exists whichever of these names is initialised
// first.
ArchiveGroup& Addresses = ProcessRun().Addresses;
ArchiveGroup& Tasks = ProcessRun().Tasks;
ArchiveGroup& Dates = ProcessRun().Dates;
ArchiveGroup& Mail = ProcessRun().Mail;
ArchiveGroup& Jobs = ProcessRun().Jobs;
}

DesktopSettings& SyncSettings = ProcessRun().SyncSettings;
CString& NorixServer = ProcessRun().NorixServer;
CString& LastServer = ProcessRun().LastServer;
CString& SyncTempFolder = ProcessRun().SyncTempFolder;

Account*& SyncAccount = ProcessRun().SyncAccount;
CMySocket& DeviceSocket = ProcessRun().DeviceSocket;
RunThreadTable& ThreadHandles = ProcessRun().ThreadHandles;
HANDLE& ReadOutDoneEvent = ProcessRun().ReadOutDoneEvent;
HANDLE& ReceiveDoneEvent = ProcessRun().ReceiveDoneEvent;
HANDLE& SendBackDoneEvent = ProcessRun().SendBackDoneEvent;
HANDLE& WriteBackDoneEvent = ProcessRun().WriteBackDoneEvent;

std::atomic<unsigned char>& ErrorFlag = ProcessRun().ErrorFlag;
std::atomic<int>& ClosingFlag = ProcessRun().ClosingFlag;
std::atomic<int>& StatisticsFlag = ProcessRun().StatisticsFlag;

// References to whole arrays keep their sizes, SyncTimeCount, DeviceCountKinds and SentKinds, in
// the type.
FILETIME (&LastSyncTimes)[SyncTimeCount] = ProcessRun().LastSyncTimes;
FILETIME& DeviceRunTime = ProcessRun().DeviceRunTime;
LONG (&DeviceItemCounts)[DeviceCountKinds] = ProcessRun().DeviceItemCounts;

SyncStatisticsBlock& SyncStatistics = ProcessRun().SyncStatistics;
LONG (&SentCounts)[SentKinds] = ProcessRun().SentCounts;
LONG& SendTotal = ProcessRun().SendTotal;
std::atomic<int>& ProgressCounter = ProcessRun().ProgressCounter;
LONG& ProgressTotal = ProcessRun().ProgressTotal;
std::atomic<int>& AttachmentErrorCount = ProcessRun().AttachmentErrorCount;

CStatic& StatusText = ProcessRun().StatusText;
CStatic& SpareText = ProcessRun().SpareText;
CStatic& PhaseText = ProcessRun().PhaseText;
CProgressCtrl& ProgressBar = ProcessRun().ProgressBar;
CFont& BoldFont = ProcessRun().BoldFont;
