// Fields of an entry by number or name, the archive's field definitions and the entry's user fields.
#pragma once
#include "knapi32.h"
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;

// The Fields collection of an item (the item is its parent and must be a CFieldSource), asked for
// IDispatch (its Fields interface), one reference.
HRESULT MakeFields(IDispatch* item, CAccount* account, IDispatch** out);
// The field definitions of an archive ("archive.def"), asked for IFieldDefinitions.
HRESULT MakeFieldDefinitions(CArchive* archive, IFieldDefinitions** out);

} // namespace knapi
