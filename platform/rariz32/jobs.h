// Job execution: a job handed in through the job folder is read and carried out. Jobs that wait (held
// by the user, or scheduled for later) are kept as records of the job list until they are due; a job
// file the server cannot read becomes an error record of the job list and is never carried out.
//
// Carried out so far: storing a message in an archive ("@@Archive= >folder") and copying one into an
// archive ("@@Archive= >>folder", with "@@image" the files of an existing entry), with the job's body,
// property file and attachments as the new entry's side files. Jobs that send to addressees stay in
// the job list: this server delivers nothing yet.
#pragma once
#include "share.h"
#include <cstdint>
#include <string>

namespace rariz {

// The ErrorNo (entry byte +31) of a rejected job's record.
const uint8_t kJobErrorMalformed = 1;
const uint8_t kJobErrorRefused = 2;

enum class JobOutcome {
    Done,      // carried out; the job's files are gone
    Waiting,   // kept in the job list until it is due
    Kept,      // kept in the job list: nothing on this server carries it out yet
    Rejected,  // an error record in the job list
};

// Runs the job file just handed in (its name without ".JOB") for the user who handed it in.
JobOutcome RunHandedInJob(const Share& share, uint16_t version, uint32_t userId, const std::string& file);

// Carries out the jobs of the job list whose time has come (not held, schedule passed, no error).
void RunDueJobs(const Share& share, uint16_t version);

// The local time as seconds since 1970 (the server's StatusTime clock).
uint32_t LocalSeconds();

} // namespace rariz
