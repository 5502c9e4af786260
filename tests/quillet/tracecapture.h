// The desktop's trace at level 5 into a fresh file while the object lives; the settings of before
// come back afterwards.
#pragma once

#include <cstring>
#include <string>

#include "common/files.h"
#include "common/settings_guards.h"
#include "trace.h"

namespace testsupport {

class TraceCapture {
public:
    TraceCapture() : m_folder("quillet-trace"), m_path(m_folder.Path() + "\\trace.log")
    {
        m_level = DebugLevel;
        strcpy(m_file, DebugFile);
        DebugLevel = 5;
        strcpy(DebugFile, m_path.c_str());
    }
    ~TraceCapture()
    {
        DebugLevel = m_level;
        strcpy(DebugFile, m_file);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    std::string Text() const { return ReadAll(m_path); }
    const std::string& Folder() const { return m_folder.Path(); }

private:
    TempFolder m_folder;
    std::string m_path;
    int m_level;
    char m_file[sizeof DebugFile];
};

} // namespace testsupport
