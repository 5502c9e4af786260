// The entry display: the rows of an archive's entries with the columns a client asked for, fetched
// from the server's display query in blocks when first needed.
#pragma once
#include "knapi32.h"
#include <windows.h>

namespace knapi {

class CArchive;

// A new collection of the archive's entries that pass the filter (a number, or a "STATUSTIME=" text),
// with the columns named in the text ("Subject|From|..."), asked for IEntryDisplayCollection. The
// caller has set the server's working folder to the archive.
HRESULT MakeDisplayEntries(CArchive* archive, const VARIANT& filter, const wchar_t* columns,
                           IEntryDisplayCollection** out);

} // namespace knapi
