// The text filters with which clients list archive entries and jobs: keywords that select classes of
// entries, "STATUSTIME=" windows, and "OnlyWaiting" for jobs.
#pragma once
#include "requests.h"
#include <cstdint>

namespace knapi {

// Copies the characters up to the next white space into word (at most `maximum` of them; the rest of
// the word is skipped; word holds maximum + 1 bytes), skips the white space after it and returns that
// position.
const char* NextWord(const char* text, char* word, int maximum);

// Fills the query (window open, selection bits from the keywords) and ORs the status bits a job must
// carry into mask. A NULL text is read as an empty one.
void ParseStatusTimeFilter(const char* text, RecordQuery* query, uint16_t* mask);

// The selection bits of a query (its 32-bit word at offset 20).
uint32_t QuerySelection(const RecordQuery& query);
void SetQuerySelection(RecordQuery& query, uint32_t bits);
// A query of the whole status-time range with the selection bits.
RecordQuery SelectionQuery(uint32_t bits);

} // namespace knapi
