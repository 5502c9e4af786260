// The message being imported, held in memory as read from its file, with a read position and the
// line reads of a C stream ("fgets"): the header reader, the body reader and every decoder read
// through it. Holding the whole message makes looking ahead and stepping back (a boundary line that
// ends one part begins the next) plain position changes, and nothing read can run past its end.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace knapi {

class MailInput {
public:
    MailInput() = default;
    explicit MailInput(std::string bytes) : data_(std::move(bytes)) {}

    // Reads the whole file; false when it cannot be opened or read.
    bool Load(const char* path);
    void Assign(std::string bytes) { data_ = std::move(bytes); pos_ = 0; }

    // Up to size - 1 bytes through the next LF, NUL-terminated; none at the end of the data. A NUL
    // byte in the message is read as a blank, so that a line's text is never cut short.
    char* ReadLine(char* buffer, size_t size);
    // The whole line through the next LF, however long, NUL bytes read as blanks; false at the end.
    bool ReadLine(std::string& line);
    // The next byte, or -1 at the end.
    int Get() { return pos_ < data_.size() ? (unsigned char)data_[pos_++] : -1; }
    int Peek() const { return pos_ < data_.size() ? (unsigned char)data_[pos_] : -1; }
    void Unget() { if (pos_ > 0) --pos_; }
    bool AtEnd() const { return pos_ >= data_.size(); }

    size_t Tell() const { return pos_; }
    void Seek(size_t position) { pos_ = position < data_.size() ? position : data_.size(); }
    size_t Size() const { return data_.size(); }
    // The bytes from a position to the end, for copying the message raw.
    const char* Data() const { return data_.data(); }

private:
    std::string data_;
    size_t pos_ = 0;
};

} // namespace knapi
