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
    std::string bytes;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file.get())) > 0) bytes.append(block, n);
    if (ferror(file.get())) return false;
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

} // namespace knapi
