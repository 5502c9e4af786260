// Job execution: a job handed in through the job folder is read and carried out. Jobs that wait (held
// by the user, or scheduled for later) are kept as records of the job list until they are due; a job
// file the server cannot read becomes an error record of the job list and is never carried out.
//
// Carried out: storing a message in an archive ("@@Archive= >folder"), copying one into an archive
// ("@@Archive= >>folder", with "@@image" the files of an existing entry), and sending: a copy into the
// inbox of every recipient who is a user of the share, one entry in the outgoing spool for all other
// recipients, and the sender's copy ("@@Archive= folder"). The job's body, property file and
// attachments become the side files of each new entry. README.md describes the addresses and the spool.
#pragma once
#include "share.h"
#include <cstdint>
#include <string>

namespace rariz {

// The ErrorNo (entry byte +31) of a rejected job's record.
const uint8_t kJobErrorMalformed = 1;
const uint8_t kJobErrorRefused = 2;
// A copy could not be written; the copies made before it stay, and the job is not run again.
const uint8_t kJobErrorDelivery = 3;

enum class JobOutcome {
    Done,      // carried out; the job's files are gone
    Waiting,   // kept in the job list until it is due
    Kept,      // not run: another process claimed the job file first
    Rejected,  // an error record in the job list
};

// Runs the job file just handed in (its name without ".JOB") for the user who handed it in. server is
// the name the user's logon chose: "user@server" addresses a user of the share.
JobOutcome RunHandedInJob(const Share& share, uint16_t version, const std::string& server, uint32_t userId,
                          const std::string& file);

// Carries out the jobs of the job list whose time has come (not held, schedule passed, no error).
void RunDueJobs(const Share& share, uint16_t version, const std::string& server);

// The outgoing spool: an entry folder of the messages for recipients outside the share.
std::string SpoolFolder(const Share& share);

// The local time as seconds since 1970 (the server's StatusTime clock).
uint32_t LocalSeconds();

} // namespace rariz
