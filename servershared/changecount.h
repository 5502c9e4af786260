// What this process has done that can change what the server or the share hold, counted, so that a
// value read earlier can tell cheaply whether it may still stand: every command sent to the server's
// transport, the commands among them that can change something (all but those sent inside a
// ReadOnlyCommands scope), and the library's own writes of files.
#pragma once
#include <cstdint>

namespace knapi {

// Every command sent to the transport, on any connection of the process.
uint64_t TransportCommandCount();
// Commands that can change records or files, and the library's own file writes.
uint64_t LocalChangeCount();

// Called right before each command is sent.
void CountTransportCommand();
// Called when the library writes, creates or removes a file.
void NoteLocalChange();

// Commands sent by this thread while the scope lives only read (records, lists, the working folder).
class ReadOnlyCommands {
public:
    ReadOnlyCommands();
    ~ReadOnlyCommands();
    ReadOnlyCommands(const ReadOnlyCommands&) = delete;
    ReadOnlyCommands& operator=(const ReadOnlyCommands&) = delete;
};

} // namespace knapi
