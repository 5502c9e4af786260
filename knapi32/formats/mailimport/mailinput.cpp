#include "formats/mailimport/mailinput.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace knapi {

bool MailInput::Load(const char* path)
{
    struct Closer {
        void operator()(FILE* f) const { fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file(fopen(path, "rb"));
    if (!file) return false;
    // The bytes are read straight into a buffer of the file's size (and one more byte, which finds
    // the end): a buffer grown block by block copied a large message several times over, and under
    // Wine every larger buffer is fresh memory whose pages fault in one by one.
    size_t expected = 0;
    if (fseek(file.get(), 0, SEEK_END) == 0) {
        const long size = ftell(file.get());
        if (size > 0) expected = size_t(size);
        if (fseek(file.get(), 0, SEEK_SET) != 0) return false;
    }
    std::string bytes(expected + 1, '\0');
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2 + 65536);
        const size_t n = fread(&bytes[have], 1, bytes.size() - have, file.get());
        if (n == 0) break;
        have += n;
    }
    if (ferror(file.get())) return false;
    bytes.resize(have);
    Assign(std::move(bytes));
    return true;
}

char* MailInput::ReadLine(char* buffer, size_t size)
{
    if (size == 0 || pos_ >= data_.size()) return nullptr;
    const size_t room = size - 1;
    const size_t left = data_.size() - pos_;
    const size_t span = room < left ? room : left;
    const char* from = data_.data() + pos_;
    const void* lf = memchr(from, '\n', span);
    const size_t n = lf ? size_t(static_cast<const char*>(lf) - from) + 1 : span;
    memcpy(buffer, from, n);
    buffer[n] = '\0';
    for (size_t i = 0; i < n; ++i)
        if (buffer[i] == '\0') buffer[i] = ' ';
    pos_ += n;
    return buffer;
}

bool MailInput::ReadLine(std::string& line)
{
    line.clear();
    if (pos_ >= data_.size()) return false;
    const char* from = data_.data() + pos_;
    const void* lf = memchr(from, '\n', data_.size() - pos_);
    const size_t n = lf ? size_t(static_cast<const char*>(lf) - from) + 1 : data_.size() - pos_;
    line.assign(from, n);
    for (char& c : line)
        if (c == '\0') c = ' ';
    pos_ += n;
    return true;
}

} // namespace knapi
