// The fax resources the server keeps on the share: coverpage and broadcast-list files in the folders
// of their system paths, form and country records in the system record slots. kserver seeds them;
// the object library reads them with the ordinary requests. Texts are OEM, as in the files.
#pragma once
#include "share.h"
#include <string>
#include <vector>

namespace rariz {

const uint32_t kPathGraphics = 7;
const uint32_t kPathFaxForms = 8;
const uint32_t kPathBroadcastLists = 11;
const uint32_t kPathCoverpages = 12;

// A broadcast list as the server keeps it: the description of its first line (empty when it has none)
// and its members, one recipient text a line, as a job's recipient line would name them.
struct BroadcastListData {
    std::string description;
    std::vector<std::string> members;
};

// The name of a resource file that a client or a job may give: a plain file name of at most 64
// characters, no folder, no wildcard, no control character.
bool ValidResourceName(const std::string& name);

// Reads the broadcast list that a job names ("@@RND name"): the name with or without its ".rnd"
// extension, in the folder of system path 11. False for an invalid name, a list that does not exist
// or a file too large to be a list.
bool ReadBroadcastList(const Share& share, const std::string& name, BroadcastListData& list);
// Writes (or replaces) the list "<name>.rnd"; a description line only when the description is not
// empty. Members must not hold line ends.
bool WriteBroadcastList(const Share& share, const std::string& name, const BroadcastListData& list);

// Writes the coverpage "<name>.cvp" with its display name (the file's body is not the server's business).
bool WriteCoverpage(const Share& share, const std::string& name, const std::string& displayName);
// Appends a form record (kind 30); an unused one is kept as a gap that the form list skips.
bool AddFaxForm(const Share& share, const std::string& name, bool used);
// Appends a country record (kind 25): the dialling code and the country's name.
bool AddCountry(const Share& share, const std::string& code, const std::string& name);

} // namespace rariz
