// The columns an entry display can ask the server for: their names, the tags the display query
// carries and the VARIANT type a late-bound read answers with.
#pragma once
#include <cstdint>
#include <vector>
#include <wtypes.h>

namespace knapi {

struct DisplayColumn {
    const wchar_t* name;
    uint32_t tag;
    VARTYPE type;
};

// The header block every row begins with, and the tag that closes a tag list.
const uint32_t kDisplayHeaderTag = 0x2C140000u;
const uint32_t kDisplayEndTag = 0;
// Late-bound column i answers to the dispid kDisplayColumnDispid + i.
const DISPID kDisplayColumnDispid = static_cast<DISPID>(0x80000000u);

// The table, sorted by name without regard to case.
const DisplayColumn* DisplayColumnTable();
int DisplayColumnCount();
// The row of a name (compared without regard to case), -1 for an unknown one.
int FindDisplayColumn(const wchar_t* name);

// The tag list of a columns text ("Subject|From|..."): the header tag, the tags of the known names in
// their order, and the closing tag. Unknown and empty names are skipped; NULL gives the header alone.
std::vector<uint32_t> ParseDisplayColumns(const wchar_t* text);

} // namespace knapi
