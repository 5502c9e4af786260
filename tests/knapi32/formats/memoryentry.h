// An entry kept in memory for the body reader's tests: the text body, the properties and the
// attachment files with their directory records.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/mailimport/mimebody.h"

namespace testsupport {

// Keeps everything the body reader writes in public members so tests can inspect it. Attachment
// files are keyed by their 1-based number, and directory records are held in the order they were
// added.
class MemoryEntry : public knapi::EntryWriter {
public:
    // false only changes what HasProperties reports; no other member reads it.
    explicit MemoryEntry(bool properties = true) : properties_(properties) {}

    bool HasProperties() const override { return properties_; }
    void WriteText(const std::string& bytes) override { text += bytes; }
    void SetText(uint32_t id, const std::string& value) override { texts[id] = value; }
    void AppendText(uint32_t id, const std::string& value) override { texts[id] += value; }
    // count is checked first so that asking for a missing id does not insert an empty entry into
    // texts.
    std::string GetText(uint32_t id) override { return texts.count(id) ? texts[id] : std::string(); }
    void SetNumber(uint32_t id, int32_t value) override { numbers[id] = value; }
    // Each appended chunk stays its own vector element and is not joined to earlier ones.
    void AppendBinary(uint32_t id, const std::string& bytes) override { binaries[id].push_back(bytes); }
    knapi::ByteSink* CreateAttachment(int number) override
    {
        // refuseFiles refuses every file, and a nonzero maxFiles refuses numbers above it, e.g.
        // with maxFiles 2 number 3 gets null. A repeated number replaces the earlier sink.
        if (refuseFiles || (maxFiles && number > maxFiles)) return nullptr;
        files[number] = std::make_unique<knapi::StringSink>();
        return files[number].get();
    }
    int64_t CloseAttachment(int number, bool keep) override
    {
        // A file not kept is erased and reported as -1; a kept one reports its byte count.
        if (!keep) {
            files.erase(number);
            return -1;
        }
        return int64_t(files[number]->bytes.size());
    }
    std::string ReadAttachment(int number, int64_t offset, size_t count) override
    {
        const std::string& bytes = files[number]->bytes;
        // An offset at the end gives an empty string, and substr shortens count to what is left,
        // so a read past the end returns only the bytes there.
        if (offset < 0 || size_t(offset) > bytes.size()) return std::string();
        return bytes.substr(size_t(offset), count);
    }
    void AddAttachmentRecord(const knapi::AttachmentInfo& info) override { records.push_back(info); }
    void RemoveAttachment(int number, int count) override
    {
        // Record numbers are 1-based, so number 2 erases records[1]. Each later file then moves
        // down one, e.g. number 2 with count 3 moves file 3 to 2; numbers with no file are
        // skipped.
        if (number >= 1 && size_t(number) <= records.size()) records.erase(records.begin() + (number - 1));
        files.erase(number);
        for (int later = number + 1; later <= count; ++later) {
            if (!files.count(later)) continue;
            files[later - 1] = std::move(files[later]);
            files.erase(later);
        }
    }

    // The data of the attachment that the record at this index describes.
    const std::string& File(size_t index) { return files[int(index) + 1]->bytes; }

    std::string text;
    std::map<uint32_t, std::string> texts;
    std::map<uint32_t, int32_t> numbers;
    std::map<uint32_t, std::vector<std::string>> binaries;
    std::map<int, std::unique_ptr<knapi::StringSink>> files;
    std::vector<knapi::AttachmentInfo> records;
    bool refuseFiles = false;
    int maxFiles = 0;   // the most attachment files the entry takes; 0 for any number

private:
    bool properties_;
};

// Runs the header pass and the body reader over a message.
inline knapi::BodyResult ImportInMemory(const std::string& message, MemoryEntry& entry, bool noDotEnd = true,
                                        knapi::HeaderSlots* slotsOut = nullptr)
{
    knapi::MailInput input(message);
    knapi::HeaderSlots slots;
    // The header pass fills the cleared slots, then the body reader continues on the same input
    // from where the header ended, so the two calls must run in this order; slotsOut gets a copy
    // only after both.
    slots.Clear();
    const knapi::HeaderPass pass = knapi::ReadMessageHeader(input, slots, nullptr);
    knapi::BodyOptions options;
    options.noDotEnd = noDotEnd;
    const knapi::BodyResult result = knapi::ReadMessageBody(input, slots, pass, options, entry);
    if (slotsOut) *slotsOut = slots;
    return result;
}

} // namespace testsupport
