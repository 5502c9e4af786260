// The descriptions the library raises with its automation errors, all in one table. Clients compare
// them word for word, so each stands exactly as the server's own library words it, case included
// ("Bad Parameter" and "Bad parameter" come from different members).
#pragma once
#include <windows.h>

namespace knapi {

enum class ErrorText {
    BadParameter,            // "Norix: Bad Parameter"
    BadParameterLower,       // "Norix: Bad parameter"
    InvalidParameter,
    IndexOutOfRange,         // "Norix: Index out of range"
    IndexIsOutOfRange,       // "Norix: Index is out of range"
    IndexOutOfRangeOrInvalid,
    ItemInformationMissing,
    InternalError1001,
    InternalError1002,
    OperationNotCompleted,
    FunctionNotCompleted,
    AccessDenied,            // "Norix: Access denied"
    AccessDeniedPlain,       // "Access denied"
    ModificationNotAllowed,
    InvalidArchivePosition,
    DestinationArchiveDenied,
    TransferFailed,
    InsufficientRights,
    InsufficientArchiveRights,
    ArchiveRightsOrMissing,
    ArchiveMissing,
    FavoritesMissing,
    NoUserLoggedOn,
    CouldNotAuthenticate,
    InvalidAddressObject,
    AddressNotFromAddressItem,
    LocalBookNotInArchive,
    NoVCardAttached,
    PropertyNotSupported,
    DateOutOfRange,
    SaveTargetNotOptional,
    SaveTargetNotArchive,
    RoutingRulesDamaged,      // a format: the rule's number
    RoutingDestinationsDamaged,  // a format: the rule's number
    TransportNotLoaded,
    TransportNoQuery,
    TransportNotInitialised,
    ConnectionNotOpened,
    LogonRefused,
    ServerTooOld,
    LibraryTooOld,
};

// The text of the description; never null.
const wchar_t* ErrorTextOf(ErrorText id);

// Raises the automation error with the description of the table (see RaiseAutomationError).
void RaiseAutomationError(REFIID iid, ErrorText text, const wchar_t* source);

} // namespace knapi
