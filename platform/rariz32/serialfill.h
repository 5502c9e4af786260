// A serial job's variables and how the server fills them into each recipient's text. The job carries
// them in one property of its property file: a 2048-byte typed string list of the names, then one list
// of values per recipient in the order of their serial numbers; entry type n holds the n-th name or
// value. Plain bytes in and out, so this also builds natively for the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rariz {

const size_t kSerialBlockSize = 2048;

// Pairs of a name and a value, in the order of the names.
typedef std::vector<std::pair<std::string, std::string>> SerialVariables;

// The names with the values of the recipient of that serial number (from 1), taken from the whole
// property; a value the recipient lacks is empty. None without a whole names list.
SerialVariables SerialVariablesOf(const std::string& property, uint32_t serial);

// Each "%name%" of a declared name (compared without regard to case in ASCII letters) becomes its
// value; any other percent sign stays as it is.
std::string FillSerialText(const std::string& text, const SerialVariables& variables);

} // namespace rariz
