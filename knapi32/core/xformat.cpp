// The extended printf. Each conversion renders its value into a text of its own first and then
// hands that text to the system's wsprintfA with the conversion's field format, so the C flags,
// width and precision behave alike for every conversion, keywords included. Everything reaches the
// destination through one bounded writer, so a result that does not fit is cut, never overrun.
#include "xformat.h"
#include "textroutines.h"
#include <windows.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <type_traits>

namespace knapi {

namespace {

// The system formatter writes at most this many bytes, the NUL included.
constexpr size_t kSystemFormatLimit = 1024;
// A conversion's rendered text before the field format is applied.
constexpr size_t kRenderSize = 300;

void Put(ExtendedOutput& output, const char* text, size_t length)
{
    const size_t room = static_cast<size_t>(output.last - output.cursor);
    if (length > room) {
        length = room;
        output.cut = true;
    }
    memcpy(output.cursor, text, length);
    output.cursor += length;
}

bool IsFieldFormatChar(char c)
{
    return c != '\0' && strchr("-0123456789.", c) != nullptr;
}

// The decimal mark of amounts is whatever the thousands separator is not.
char DecimalMark()
{
    char probe[16];
    FormatNumberGrouped(probe, 1000);
    return probe[1] == '.' ? ',' : '.';
}

// Hundredths: grouped units, the decimal mark and two digits.
char* FormatAmount(char* buffer, uint32_t hundredths)
{
    FormatNumberGrouped(buffer, hundredths / 100);
    const size_t length = strlen(buffer);
    sprintf(buffer + length, "%c%02u", DecimalMark(), static_cast<unsigned>(hundredths % 100));
    return buffer;
}

uint32_t Magnitude(int32_t value)
{
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

char* FormatDuration(char* buffer, int32_t seconds, bool dropLeadingBlank)
{
    const int days = seconds / 86400;
    const int hours = (seconds / 3600) % 24;
    const int minutes = (seconds / 60) % 60;
    const int rest = seconds % 60;
    if (days != 0)
        sprintf(buffer, "%d %2d:%02d:%02d", days, hours, minutes, rest);
    else if (hours != 0)
        sprintf(buffer, "%2d:%02d:%02d", hours, minutes, rest);
    else
        sprintf(buffer, "%2d:%02d", minutes, rest);
    if (dropLeadingBlank && buffer[0] == ' ') memmove(buffer, buffer + 1, strlen(buffer));
    return buffer;
}

char* FormatErrorWithCode(char* buffer, uint32_t code)
{
    FormatErrorText(buffer, kRenderSize, code);
    size_t length = strlen(buffer);
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n')) length--;
    sprintf(buffer + length, " (%d)", static_cast<int>(code));
    return buffer;
}

struct Keyword {
    const char* text;
    int code;
};
// Tried in this order; the first that the format begins with wins.
constexpr Keyword kKeywords[] = {
    {"tdp", kFormatGrouped},    {"dt", kFormatTimeDate},       {"tdd", kFormatFullDateTime},
    {"td", kFormatDateTime},    {"datum", kFormatShortDate},   {"date", kFormatShortDate},
    {"DT", kFormatBracedDate},  {"val", kFormatValue},         {"IP", kFormatIPv4},
    {"DD", kFormatLongDate},    {"ds", kFormatMonthDate},      {"$$", kFormatBalance},
    {"ws", kFormatWide},        {"err", kFormatError},         {"xerr", kFormatLastError},
};

struct ModuleFree {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer<HMODULE>::type, ModuleFree>;

} // namespace

bool StartsWith(const char* prefix, const char* text)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

int ReadFormatKeyword(const char** cursor)
{
    const char* p = *cursor;
    for (const Keyword& keyword : kKeywords) {
        if (StartsWith(keyword.text, p)) {
            *cursor = p + strlen(keyword.text);
            return keyword.code;
        }
    }
    if (*p != '\0') *cursor = p + 1;
    return static_cast<unsigned char>(*p);
}

size_t FormatSeconds(char* buffer, size_t size, const char* format, int32_t seconds)
{
    if (size == 0) return 0;
    buffer[0] = '\0';
    if (seconds == -1) {
        CopyMaxChars(buffer, static_cast<int>(size < 3 ? size - 1 : 2), "-1");
        return 1;
    }
    const time_t value = seconds;
    const struct tm* parts = gmtime(&value);
    if (!parts) return 0;
    struct tm fields = *parts;
    if (fields.tm_year >= 100 && strstr(format, "%y")) fields.tm_year -= 100;
    const size_t length = strftime(buffer, size, format, &fields);
    // strftime leaves the buffer undefined when the text does not fit.
    if (length == 0) buffer[0] = '\0';
    return length;
}

char* FormatTimeDate(char* buffer, int32_t seconds)
{
    if (seconds == 0) {
        memset(buffer, ' ', 18);
        buffer[18] = '\0';
    } else {
        FormatSeconds(buffer, 40, "%H:%M:%S  %d.%m.%Y", seconds);
    }
    return buffer;
}

const char* FormatBracedDate(char* buffer, const char* position, int32_t seconds)
{
    const char* p = position;
    while (*p == ' ') p++;
    if (*p != '{') return position;
    p++;
    char format[40];
    size_t length = 0;
    for (; *p != '\0' && *p != '}'; p++)
        if (length < sizeof format - 1) format[length++] = *p;
    format[length] = '\0';
    while (*p == '}') p++;
    FormatSeconds(buffer, 30, format, seconds);
    return p;
}

char* FormatBits(const char* fieldFormat, char* buffer, uint32_t value)
{
    const char* p = fieldFormat;
    while (*p == '%' || *p == ' ' || *p == '-') p++;
    int width = atoi(p);
    // Only 32 bits exist; a wider field pads the pattern instead.
    if (width <= 0 || width > 32) width = 32;
    for (int bit = width - 1, i = 0; bit >= 0; bit--, i++)
        buffer[i] = static_cast<char>((value >> bit) & 1 ? 0xFE : 0xFA);
    buffer[width] = '\0';
    return buffer;
}

char* FormatErrorText(char* buffer, size_t size, uint32_t code)
{
    if (size == 0) return buffer;
    buffer[0] = '\0';
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    ModuleHandle network;
    if (code >= 2100 && code <= 2999) {
        network.reset(LoadLibraryExA("netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE));
        if (network) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    const DWORD capacity = size > 0xFFFF ? 0xFFFF : static_cast<DWORD>(size);
    if (FormatMessageA(flags, network.get(), code, 0, buffer, capacity, nullptr) == 0) buffer[0] = '\0';
    return buffer;
}

char* FormatIPv4(char* buffer, uint32_t value)
{
    sprintf(buffer, "%d.%d.%d.%d", static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 24) & 0xFF));
    return buffer;
}

const char* FormatExtended(ExtendedOutput& output, const char* position, va_list* args)
{
    // Before any call of this conversion can change it.
    const DWORD lastError = GetLastError();
    const char* p = position;
    if (*p == '%') {
        Put(output, "%", 1);
        return p + 1;
    }

    // "%", the field format and "s"; a run longer than any sensible field is read but not kept.
    char field[40];
    size_t fieldLength = 0;
    field[fieldLength++] = '%';
    for (; IsFieldFormatChar(*p); p++)
        if (fieldLength < sizeof field - 2) field[fieldLength++] = *p;
    field[fieldLength] = '\0';

    bool byPointer = false;
    bool zeroShowsEmpty = false;
    if (*p == 'p') byPointer = true, p++;
    if (*p == 'l') p++;
    if (*p == '!') zeroShowsEmpty = true, p++;
    if (*p == 'p') byPointer = true, p++;
    if (*p == '\0') return p;

    const int conversion = ReadFormatKeyword(&p);

    // Texts are pointers; every other value is 32 bits.
    const bool pointerValue = conversion == 's' || conversion == kFormatWide;
    const void* pointer = nullptr;
    int32_t value = 0;
    if (conversion != '@') {
        if (byPointer) {
            const void* address = va_arg(*args, const void*);
            if (pointerValue)
                pointer = address ? *static_cast<const void* const*>(address) : nullptr;
            else
                value = address ? *static_cast<const int32_t*>(address) : 0;
        } else if (pointerValue) {
            pointer = va_arg(*args, const void*);
        } else {
            value = va_arg(*args, int32_t);
        }
    }
    const bool isZero = conversion != '@' && (pointerValue ? pointer == nullptr : value == 0);

    char rendered[kRenderSize + 40];
    rendered[0] = '\0';
    const char* text = rendered;
    const wchar_t* wideText = nullptr;

    // The braced format belongs to the conversion even when its value shows empty.
    if (conversion == kFormatBracedDate) p = FormatBracedDate(rendered, p, value);
    if (conversion == kFormatValue && value == 0) return p;
    if (zeroShowsEmpty && isZero) rendered[0] = '\0';

    if (!(zeroShowsEmpty && isZero)) {
        switch (conversion) {
        case kFormatGrouped: FormatNumberGrouped(rendered, static_cast<uint32_t>(value)); break;
        case kFormatTimeDate: FormatTimeDate(rendered, value); break;
        case kFormatFullDateTime:
            if (value != 0) FormatSeconds(rendered, kRenderSize, "%d.%m.%Y %H:%M:%S", value);
            break;
        case kFormatDateTime: FormatSeconds(rendered, kRenderSize, "%d.%m.%y  %H:%M:%S", value); break;
        case kFormatShortDate: FormatSeconds(rendered, 10, "%d.%m.%y", value); break;
        case kFormatBracedDate: break;
        case kFormatValue:
        case kFormatBalance:
            FormatAmount(rendered, Magnitude(value));
            strcat(rendered, value < 0 ? " S" : " H");
            break;
        case kFormatIPv4: FormatIPv4(rendered, static_cast<uint32_t>(value)); break;
        case kFormatLongDate: FormatSeconds(rendered, kRenderSize, "%d.%m.%Y", value); break;
        case kFormatMonthDate:
            FormatSeconds(rendered, kRenderSize, "%d-%b-%Y", value);
            _strupr(rendered);
            break;
        case kFormatWide: wideText = static_cast<const wchar_t*>(pointer); break;
        case kFormatError: FormatErrorWithCode(rendered, static_cast<uint32_t>(value)); break;
        case kFormatLastError: FormatErrorWithCode(rendered, lastError); break;
        case '$':
            // Amounts are meant to be 0 or more; a negative one keeps its sign in front.
            if (value < 0) {
                rendered[0] = '-';
                FormatAmount(rendered + 1, Magnitude(value));
            } else {
                FormatAmount(rendered, static_cast<uint32_t>(value));
            }
            break;
        case '@': strcpy(rendered, "@@"); break;
        case 'B':
        case 'b': FormatBits(field, rendered, static_cast<uint32_t>(value)); break;
        case 'D': FormatSeconds(rendered, kRenderSize, "%d.%m.%y", value); break;
        case 'T': FormatSeconds(rendered, kRenderSize, "%H:%M:%S", value); break;
        case 'X': sprintf(rendered, "%X", static_cast<unsigned>(value)); break;
        case 'd': sprintf(rendered, "%d", value); break;
        case 'x': sprintf(rendered, "%x", static_cast<unsigned>(value)); break;
        case 'Z': FormatDuration(rendered, value, true); break;
        case 't':
        case 'z': FormatDuration(rendered, value, false); break;
        case 'c':
            rendered[0] = static_cast<char>(value);
            rendered[1] = '\0';
            break;
        case 's':
            if (pointer) text = static_cast<const char*>(pointer);
            break;
        default: break;
        }
    }

    // The system formatter bounds one conversion to kSystemFormatLimit bytes; the room beyond is
    // spare so that no reading of its limit can reach past this buffer.
    char written[kSystemFormatLimit + 16];
    int length;
    if (wideText) {
        field[fieldLength] = 'S';
        field[fieldLength + 1] = '\0';
        length = wsprintfA(written, field, wideText);
    } else {
        field[fieldLength] = 's';
        field[fieldLength + 1] = '\0';
        length = wsprintfA(written, field, text);
    }
    if (length < 0) length = 0;
    if (static_cast<size_t>(length) >= kSystemFormatLimit) length = kSystemFormatLimit - 1;
    Put(output, written, static_cast<size_t>(length));
    return p;
}

int VSprintfExtended(char* destination, size_t size, const char* format, va_list args)
{
    if (!destination || size == 0) return -1;
    if (!format) {
        destination[0] = '\0';
        return -1;
    }
    // The result's length must fit the int that reports it.
    const size_t room = size - 1 > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : size - 1;
    ExtendedOutput output{destination, destination + room, false};
    // Every "xerr" shows the caller's last error, whatever earlier conversions called.
    const DWORD lastError = GetLastError();
    va_list cursor;
    va_copy(cursor, args);
    const char* p = format;
    while (*p != '\0' && !output.cut) {
        if (*p == '%') {
            SetLastError(lastError);
            p = FormatExtended(output, p + 1, &cursor);
        } else {
            const char* run = p;
            while (*p != '\0' && *p != '%') p++;
            Put(output, run, static_cast<size_t>(p - run));
        }
    }
    va_end(cursor);
    *output.cursor = '\0';
    SetLastError(lastError);
    return output.cut ? -1 : static_cast<int>(output.cursor - destination);
}

int SprintfExtended(char* destination, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VSprintfExtended(destination, size, format, args);
    va_end(args);
    return result;
}

} // namespace knapi
