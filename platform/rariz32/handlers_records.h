// Records, record lists and directories: the requests and transport commands that read and write the
// record files of the archive tree (records.h). Every handler works in the connection's working folder
// (handlers_users.h) unless the request names a folder itself.
#pragma once
#include "dispatch.h"

namespace rariz {

// handlers_records.cpp
KctlResult RequestGetRecord(Call& call);        // requests 160 and 164
KctlResult RequestPutRecord(Call& call);        // requests 161 and 165
KctlResult RequestHoldRecord(Call& call);       // request 8
KctlResult RequestDeleteRecord(Call& call);     // request 9
KctlResult RequestSwapHoldRecord(Call& call);   // request 14
KctlResult RequestSetStatus(Call& call);        // requests 11 and 166
KctlResult RequestSetBits(Call& call);          // request 18
KctlResult RequestRecordNumbers(Call& call);    // request 32
KctlResult RequestEmptyList(Call& call);        // requests 35, 55 and 58: lists this server keeps empty
KctlResult RequestNoChanges(Call& call);        // requests 89 and 120
KctlResult RequestMoveEntry(Call& call);        // request 37
KctlResult RequestAddDistrib(Call& call);       // request 85
KctlResult RequestGetDistrib(Call& call);       // request 86
KctlResult RequestCheckSearch(Call& call);      // request 33
KctlResult RequestPrintJob(Call& call);         // request 59
KctlResult RequestScreen(Call& call);           // request 60

// handlers_show.cpp
KctlResult RequestShowRecords(Call& call);      // request 38

// handlers_directory.cpp
KctlResult RequestDirectory(Call& call);        // request 36
// Whether a directory request may remove a folder (and so must meet no handle the process keeps open).
bool DirectoryRequestRemoves(const RequestBlock& request);
KctlResult CommandEnterFolder(Call& call);      // command 4
KctlResult CommandReadRecord(Call& call);       // commands 6 and 7
KctlResult CommandParentFolder(Call& call);     // command 8
KctlResult CommandWriteEntry(Call& call);       // command 9
KctlResult CommandDeleteEntry(Call& call);      // command 10
KctlResult CommandFolderRecord(Call& call);     // command 12
KctlResult CommandCopyEntry(Call& call);        // command 15
KctlResult CommandSetFolder(Call& call);        // command 19

// Shared by both files.
// A text in a data area, which must end inside the area.
bool TextInArea(const void* data, size_t capacity, std::string& text);
// The folder a request names (an empty text: the working folder), inside the archive tree and open to
// the connection.
KctlResult FolderOf(Call& call, const std::string& text, bool write, std::string& folder);
// Whether the connection may read or write a folder: a user's folder (ARCHIVE\user\%08X) is its user's
// alone; an anonymous connection reads outside the user folders and writes nowhere.
bool FolderAllowed(const Session& session, const std::string& folder, bool write);

} // namespace rariz
