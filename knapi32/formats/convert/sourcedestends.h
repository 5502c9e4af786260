// What sourcedest.cpp shares with the ends that reach outside memory (sourcedestio.cpp: knp files,
// property files and sockets). The split keeps the platform's file and socket calls out of the rest of
// the descriptors, so that the converter builds natively with the sanitizers; such a build puts its
// own stand-ins for the external ends in place.
//
// Byte-level code only: no Windows headers.
#pragma once
#include "formats/convert/sourcedest.h"

namespace knapi {

// The side that opened the end; none for a Callback end, whose owner is the caller's object.
ConverterSide* SideOf(SourceDest* end);
// The side's end flag: once set by a reader-writer, every further call of it gives 0.
bool AtEnd(SourceDest* end);
void SetEnd(SourceDest* end);
// Makes the end's staging cache; false with kConvNoMemory when no memory.
bool OpenStagingMemCache(int* errors, SourceDest* end, ConverterSide* side);
// Traces "Invalid SourceDest (%d)" with the kind and what is wrong, sets kConvInvalidSourceDest; false.
bool InvalidSourceDest(int* errors, SourceDest* end, const char* what);
// Frees the staging cache when the open made it.
void FreeStaging(SourceDest* end, ConverterSide* side);

// Opens an end of kind FileName, FileHandle, FileStream, PropertyFile, EntryPropertyFile, Property
// or Socket for its side (the data cache and owner are set already); closes what such an open made.
bool OpenExternalEnd(int* errors, ConverterSide* side, bool isSource);
void CloseExternalEnd(ConverterSide* side);

} // namespace knapi
