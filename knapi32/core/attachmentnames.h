// The names of an entry's attachment files, in the one form that the import, the items and the
// writers of messages share: the directory ".$00" and the data file of attachment n (from 1) as ".$"
// with n in at least two upper-case hexadecimal digits, so that the last one, ".$100", never falls on
// the directory.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdio>
#include <string>

namespace knapi {

// The data files run from ".$01" to ".$100"; the delete and copy loops reach the last of them.
const int kMaxAttachments = 256;

// The extension, with its dot, of the entry's attachment file n (0: the directory).
inline std::string AttachmentExtension(int n)
{
    char extension[16];
    snprintf(extension, sizeof extension, ".$%02X", unsigned(n));
    return extension;
}

} // namespace knapi
