/*
 * Keeps two process-wide atomic counters: every transport command, and the subset that can change
 * data, which skips commands a thread sends while it holds a ReadOnlyCommands scope.
 */
#include "changecount.h"

#include <atomic>

namespace knapi {

namespace {
std::atomic<uint64_t> g_commands{0};
std::atomic<uint64_t> g_changes{0};
thread_local int t_readOnly = 0;
} // namespace

uint64_t TransportCommandCount() { return g_commands.load(); }
uint64_t LocalChangeCount() { return g_changes.load(); }

void CountTransportCommand()
{
    ++g_commands;
    if (t_readOnly == 0) ++g_changes;
}

void NoteLocalChange() { ++g_changes; }

ReadOnlyCommands::ReadOnlyCommands() { ++t_readOnly; }
ReadOnlyCommands::~ReadOnlyCommands() { --t_readOnly; }

} // namespace knapi
