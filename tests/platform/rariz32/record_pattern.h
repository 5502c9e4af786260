// Entry records filled from a seed, shared by the records tests and the writer process they start: a
// record whose bytes do not match its subject's pattern was torn or mixed up on the way.
#pragma once
#include "records.h"
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rztest {

// Bytes that differ at every position and between seeds, so that a shifted or mixed-up record shows.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// FNV-1a of a text.
inline uint32_t Seed(const std::string& text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// An entry record whose Status word is live and whose typed string list holds only the subject.
inline rariz::EntryRecord MakeEntry(uint32_t seed, const std::string& subject)
{
    rariz::EntryRecord record;
    std::vector<uint8_t> bytes = Pattern(sizeof record, seed);
    memcpy(&record, bytes.data(), sizeof record);
    record.Status = 0x0001;
    memset(record.Strings, 0, sizeof record.Strings);
    rariz::SetRecordString(record, rariz::kStringSubject, subject);
    return record;
}

} // namespace rztest
