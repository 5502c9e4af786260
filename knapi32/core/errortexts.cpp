/*
 * Maps each ErrorText value to a fixed English message and raises automation errors by that value.
 * The table is indexed directly by the enumerator's number, and two compile-time checks hold it to
 * one row per value in enumeration order. Adding a value to ErrorText therefore needs a row at the
 * matching place, or the build stops.
 */
#include "core/errortexts.h"
#include "core/automation.h"
#include <iterator>

namespace knapi {

namespace {

// The id field is there only so the compile-time check can compare each row with its index;
// lookups never read it.
struct ErrorRow {
    ErrorText id;
    const wchar_t* text;
};

// In the order of the enumeration: ErrorTextOf indexes it, and the check below holds it to that.
constexpr ErrorRow kErrorTexts[] = {
    {ErrorText::BadParameter, L"Norix: Bad Parameter"},
    {ErrorText::BadParameterLower, L"Norix: Bad parameter"},
    {ErrorText::InvalidParameter, L"Norix: Invalid Parameter"},
    {ErrorText::IndexOutOfRange, L"Norix: Index out of range"},
    {ErrorText::IndexIsOutOfRange, L"Norix: Index is out of range"},
    {ErrorText::IndexOutOfRangeOrInvalid, L"Norix: Index is out of range or invalid"},
    {ErrorText::ItemInformationMissing, L"Norix: The requested item exists, but the information cannot be provided"},
    {ErrorText::InternalError1001, L"Norix: Internal Error [1001]"},
    {ErrorText::InternalError1002, L"Norix: Internal error [1002]"},
    {ErrorText::OperationNotCompleted, L"Norix: Operation could not be completed"},
    {ErrorText::FunctionNotCompleted, L"Norix: The function cannot be completed"},
    {ErrorText::AccessDenied, L"Norix: Access denied"},
    {ErrorText::AccessDeniedPlain, L"Access denied"},
    {ErrorText::ModificationNotAllowed, L"Modification not allowed"},
    {ErrorText::InvalidArchivePosition, L"Invalid position within ARCHIVE.DAT"},
    {ErrorText::DestinationArchiveDenied, L"Access to destination archive denied"},
    {ErrorText::TransferFailed, L"Transfer failed, could not obtain new entry"},
    {ErrorText::InsufficientRights, L"Norix: Insufficient rights to perform this operation"},
    {ErrorText::InsufficientArchiveRights, L"Norix: Insufficient rights to archive"},
    {ErrorText::ArchiveRightsOrMissing, L"Norix: Insufficient rights to archive or archive does not exist"},
    {ErrorText::ArchiveMissing, L"Norix: The specified archive does not exist"},
    {ErrorText::FavoritesMissing, L"Norix: Archive Favorites does not exist"},
    {ErrorText::NoUserLoggedOn, L"Norix: No user is logged on"},
    {ErrorText::CouldNotAuthenticate, L"Norix: Could not Authenticate User"},
    {ErrorText::InvalidAddressObject, L"Norix: Invalid Address Object"},
    {ErrorText::AddressNotFromAddressItem, L"Norix: The Address is not derived from an AddressItem"},
    {ErrorText::LocalBookNotInArchive, L"Norix: Local Addressbook does not persist within an archive"},
    {ErrorText::NoVCardAttached, L"Norix: There is no VCard attached to this object"},
    {ErrorText::PropertyNotSupported, L"Norix: The object does not support this property"},
    {ErrorText::DateOutOfRange, L"Norix: The date specified is out of range"},
    {ErrorText::SaveTargetNotOptional,
     L"Norix: The first parameter is not optional, since the item was not generated from an "
     L"archive"},
    {ErrorText::SaveTargetNotArchive, L"Norix: The first parameter is not a valid archive object"},
    {ErrorText::RoutingRulesDamaged, L"Norix: The routing rules file is damaged at rule %d"},
    {ErrorText::RoutingDestinationsDamaged, L"Norix: The destination file of routing rule %d is damaged"},
    {ErrorText::TransportNotLoaded, L"Norix: The server's transport library RARIZ32.DLL could not be loaded"},
    {ErrorText::TransportNoQuery, L"Norix: The server's transport library offers no KctlQuery"},
    {ErrorText::TransportNotInitialised, L"Norix: The server's transport library could not be initialised"},
    {ErrorText::ConnectionNotOpened, L"Norix: The connection to the server could not be opened"},
    {ErrorText::LogonRefused, L"Norix: The server refused the logon"},
    {ErrorText::ServerTooOld, L"Norix: The server's version is older than this library requires"},
    {ErrorText::LibraryTooOld, L"Norix: This library's version is older than the server requires"},
};

// Each row's id must equal its position, so a row moved or left out fails the build instead of
// giving the wrong text.
constexpr bool InEnumerationOrder()
{
    for (size_t i = 0; i < std::size(kErrorTexts); ++i)
        if (static_cast<size_t>(kErrorTexts[i].id) != i) return false;
    return true;
}
static_assert(InEnumerationOrder(), "the error texts stand in the order of ErrorText");
// Together with the order check, this ties the table's length to the last value, LibraryTooOld, so
// that value must stay last.
static_assert(std::size(kErrorTexts) == static_cast<size_t>(ErrorText::LibraryTooOld) + 1,
              "every ErrorText has its text");

} // namespace

// The value is used directly as an index; anything beyond the table gives an empty text rather
// than reading past it. The texts with "%d" are returned as they stand, since no formatting
// happens here.
const wchar_t* ErrorTextOf(ErrorText id)
{
    const size_t i = static_cast<size_t>(id);
    return i < std::size(kErrorTexts) ? kErrorTexts[i].text : L"";
}

// This overload only finds the text and passes it to the overload that takes the message itself,
// with the same interface id and source.
void RaiseAutomationError(REFIID iid, ErrorText text, const wchar_t* source)
{
    RaiseAutomationError(iid, ErrorTextOf(text), source);
}

} // namespace knapi
