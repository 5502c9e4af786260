// Run-time classes, exceptions, files and the archive.
#include "afxobject.h"

#include <cstring>

// ---- Run-time classes ----------------------------------------------------------------------------

namespace
{
// Head of the chain of registered classes. Registration happens during static initialisation,
// lookups afterwards, so the chain needs no lock.
CRuntimeClass* g_firstClass = nullptr;
} // namespace

CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr, nullptr};

CRuntimeClass* CObject::GetThisClass()
{
    return &CObject::classCObject;
}

CRuntimeClass* CObject::GetRuntimeClass() const
{
    return &CObject::classCObject;
}

// Base Serialize reads and writes nothing, so an object whose class does not override it is stored
// as only the class name and schema that WriteObject puts before it.
void CObject::Serialize(CArchive&) {}

// Uses the object's own class record, so the answer is true when cls is that class or any class
// reached from it through m_pBaseClass.
BOOL CObject::IsKindOf(const CRuntimeClass* cls) const
{
    return GetRuntimeClass()->IsDerivedFrom(cls);
}

BOOL CObject::IsSerializable() const
{
    return GetRuntimeClass()->m_wSchema != 0xFFFF;
}

CObject* CRuntimeClass::CreateObject() const
{
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// Walks from this class up the m_pBaseClass chain, so a class counts as derived from itself; a
// null base never matches, because the loop stops at the first null link before comparing.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base)
            return TRUE;
    return FALSE;
}

// Linear, case-sensitive search over every registered class; since registration prepends, the most
// recently registered class of a given name is found first. A null name returns null without
// searching.
CRuntimeClass* CRuntimeClass::FromName(LPCSTR className)
{
    if (!className)
        return nullptr;
    for (CRuntimeClass* c = g_firstClass; c; c = c->m_pNextClass)
        if (std::strcmp(c->m_lpszClassName, className) == 0)
            return c;
    return nullptr;
}

// Each registration pushes its record onto the front of the chain, so the chain lists classes in
// reverse order of static initialisation.
AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* newClass)
{
    newClass->m_pNextClass = g_firstClass;
    g_firstClass = newClass;
}

// ---- Exceptions ----------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)

BOOL CException::GetErrorMessage(LPSTR buffer, UINT size, UINT* helpContext) const
{
    // A plain exception has no text: it clears the help context and the buffer and returns FALSE,
    // so callers know nothing useful was written.
    if (helpContext)
        *helpContext = 0;
    if (buffer && size)
        buffer[0] = '\0';
    return FALSE;
}

namespace
{
// Copies at most size - 1 characters plus the terminator, so a long text is cut short rather than
// overrunning the buffer; with a null buffer or a size of 0 it writes nothing and returns FALSE.
BOOL CopyMessage(LPCSTR text, LPSTR buffer, UINT size, UINT* helpContext)
{
    if (helpContext)
        *helpContext = 0;
    if (!buffer || !size)
        return FALSE;
    lstrcpynA(buffer, text, static_cast<int>(size));
    return TRUE;
}
} // namespace

BOOL CArchiveException::GetErrorMessage(LPSTR buffer, UINT size, UINT* helpContext) const
{
    static const char* const texts[] = {"No error.", "An archive error occurred.", "The archive is read-only.",
                                        "The archive ended unexpectedly.", "The archive is write-only.",
                                        "The archive holds a bad object reference.",
                                        "The archive holds an unexpected class.",
                                        "The archive holds an unknown schema."};
    // A cause outside the eight table entries falls back to genericException, so a bad m_cause can
    // never index past the table.
    int cause = (m_cause >= 0 && m_cause < 8) ? m_cause : genericException;
    return CopyMessage(texts[cause], buffer, size, helpContext);
}

BOOL CFileException::GetErrorMessage(LPSTR buffer, UINT size, UINT* helpContext) const
{
    CString text;
    // The text is built fresh on each call; for example, a cause of 3 with OS error 5 on a.txt
    // gives: File error 3 (system error 5) on "a.txt".
    text.Format("File error %d (system error %ld) on \"%s\".", m_cause, m_lOsError, (LPCSTR)m_strFileName);
    return CopyMessage(text, buffer, size, helpContext);
}

namespace
{
// Folds the Win32 codes listed here into the coarser CFileException causes; every other code
// becomes genericException, while callers still keep the raw code in m_lOsError.
int CauseFromOsError(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_NOT_FOUND:
        return CFileException::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return CFileException::badPath;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return CFileException::accessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return CFileException::diskFull;
    default:
        return CFileException::genericException;
    }
}

// Exceptions are thrown as heap pointers, as everywhere in this file, so the catcher receives
// ownership of the object.
[[noreturn]] void ThrowFileError(DWORD error, const CString& name)
{
    CFileException* e = new CFileException(CauseFromOsError(error), static_cast<LONG>(error));
    e->m_strFileName = name;
    throw e;
}
} // namespace

// ---- Files ---------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CMemFile, CFile)

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE) {}

// Unlike Open, this constructor reports failure by throwing; the local exception only collects the
// OS error, and a new exception is built from that code.
CFile::CFile(LPCSTR fileName, UINT openFlags) : m_hFile(INVALID_HANDLE_VALUE)
{
    CFileException error;
    if (!Open(fileName, openFlags, &error))
        ThrowFileError(static_cast<DWORD>(error.m_lOsError), fileName);
}

CFile::~CFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
}

// Opening an already open file closes it first, so one CFile can be reused; the low two flag bits
// choose the access and bits 0x70 choose the sharing.
BOOL CFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error)
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        Close();
    DWORD access = 0;
    switch (openFlags & 3)
    {
    case modeRead:
        access = GENERIC_READ;
        break;
    case modeWrite:
        access = GENERIC_WRITE;
        break;
    // Any other value in the low two bits, such as modeReadWrite, opens the file for both reading
    // and writing.
    default:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    DWORD share = 0;
    switch (openFlags & 0x70)
    {
    case shareDenyWrite:
        share = FILE_SHARE_READ;
        break;
    case shareDenyRead:
        share = FILE_SHARE_WRITE;
        break;
    case shareDenyNone:
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    // Any sharing value not listed, exclusive sharing included, lets no other handle share the
    // file.
    default:
        share = 0;
        break;
    }
    // Without modeCreate the file must already exist; with it, modeNoTruncate opens or creates the
    // file and keeps its content, and otherwise an existing file is cut to zero length.
    DWORD disposition = OPEN_EXISTING;
    if (openFlags & modeCreate)
        disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    m_hFile = CreateFileA(fileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        // The error is read at once so that nothing can overwrite it; m_hFile stays
        // INVALID_HANDLE_VALUE, so later calls see a closed file.
        DWORD os = GetLastError();
        if (error)
        {
            error->m_cause = CauseFromOsError(os);
            error->m_lOsError = static_cast<LONG>(os);
            error->m_strFileName = fileName;
        }
        return FALSE;
    }
    m_strFileName = fileName;
    return TRUE;
}

// Returns fewer bytes than asked near the end of the file and 0 at the end; a count of 0 skips the
// system call, and a failed read throws.
UINT CFile::Read(void* buffer, UINT count)
{
    DWORD got = 0;
    if (count && !ReadFile(m_hFile, buffer, count, &got, nullptr))
        ThrowFileError(GetLastError(), m_strFileName);
    return got;
}

void CFile::Write(const void* buffer, UINT count)
{
    DWORD put = 0;
    // A write that reports success but stores fewer bytes also throws; if GetLastError is 0 in
    // that case, the error is reported as a full disk.
    if (count && (!WriteFile(m_hFile, buffer, count, &put, nullptr) || put != count))
        ThrowFileError(put != count && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError(), m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    // Any origin other than begin or current is taken as relative to the end.
    DWORD method = from == begin ? FILE_BEGIN : (from == current ? FILE_CURRENT : FILE_END);
    if (!SetFilePointerEx(m_hFile, distance, &position, method))
        ThrowFileError(GetLastError(), m_strFileName);
    return static_cast<ULONGLONG>(position.QuadPart);
}

// Returns 0 both for an empty file and when the size query fails, for example on a closed handle.
ULONGLONG CFile::GetLength() const
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size))
        return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

ULONGLONG CFile::GetPosition() const
{
    // The position is read by moving zero bytes from the current one; a failure yields 0.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT))
        return 0;
    return static_cast<ULONGLONG>(position.QuadPart);
}

void CFile::Flush()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        FlushFileBuffers(m_hFile);
}

void CFile::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    // Resetting the handle makes a second Close, and the destructor, skip CloseHandle.
    m_hFile = INVALID_HANDLE_VALUE;
    m_strFileName.Empty();
}

CMemFile::CMemFile(BYTE* buffer, UINT size) : m_external(buffer), m_externalSize(size) {}

// Copies from the current position up to the end; for example, with length 10, position 7 and
// count 5, it copies 3 bytes and leaves the position at 10. A position at or past the end returns
// 0.
UINT CMemFile::Read(void* buffer, UINT count)
{
    ULONGLONG length = GetLength();
    if (m_position >= length)
        return 0;
    UINT n = static_cast<UINT>(length - m_position < count ? length - m_position : count);
    const BYTE* source = GetData() + m_position;
    std::memcpy(buffer, source, n);
    m_position += n;
    return n;
}

void CMemFile::Write(const void* buffer, UINT count)
{
    if (!count)
        return;
    // A non-null external block has a fixed size: a write that would pass m_externalSize throws
    // diskFull and copies nothing.
    if (m_external)
    {
        if (m_position + count > m_externalSize)
            throw new CFileException(CFileException::diskFull);
        std::memcpy(m_external + m_position, buffer, count);
    }
    else
    {
        // The internal vector grows to cover the write, so after a Seek past the end the gap is
        // filled with the zero bytes that resize adds.
        if (m_position + count > m_data.size())
            m_data.resize(static_cast<size_t>(m_position + count));
        std::memcpy(&m_data[static_cast<size_t>(m_position)], buffer, count);
    }
    m_position += count;
}

// Seeking past the end only moves m_position, and only a negative target throws; for example, with
// length 8, Seek(-3, end) gives 5.
ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from)
{
    LONGLONG base = from == begin ? 0 : (from == current ? static_cast<LONGLONG>(m_position)
                                                         : static_cast<LONGLONG>(GetLength()));
    LONGLONG target = base + offset;
    if (target < 0)
        throw new CFileException(CFileException::genericException);
    m_position = static_cast<ULONGLONG>(target);
    return m_position;
}

ULONGLONG CMemFile::GetLength() const
{
    // For an external block the length is the whole block, not the bytes written so far.
    return m_external ? m_externalSize : m_data.size();
}

// The external block is dropped without being freed, and the file becomes empty at position 0.
void CMemFile::Close()
{
    m_data.clear();
    m_external = nullptr;
    m_externalSize = 0;
    m_position = 0;
}

const BYTE* CMemFile::GetData() const
{
    // With internal storage the pointer is valid only until a later write grows the vector.
    return m_external ? m_external : reinterpret_cast<const BYTE*>(m_data.data());
}

// ---- Archive -------------------------------------------------------------------------------------

CArchive::CArchive(CFile* file, UINT mode) : m_pFile(file), m_mode(mode & load) {}

BOOL CArchive::IsBufferEmpty() const
{
    // Only a loading archive can be empty, which happens when the file position has reached its
    // length; a storing archive always answers FALSE.
    return IsLoading() && m_pFile->GetPosition() >= m_pFile->GetLength();
}

UINT CArchive::Read(void* buffer, UINT count)
{
    // The direction is checked on every call: reading from a storing archive throws writeOnly, and
    // writing to a loading one throws readOnly.
    if (!IsLoading())
        throw new CArchiveException(CArchiveException::writeOnly);
    return m_pFile->Read(buffer, count);
}

void CArchive::Write(const void* buffer, UINT count)
{
    if (IsLoading())
        throw new CArchiveException(CArchiveException::readOnly);
    m_pFile->Write(buffer, count);
}

// File reads may return fewer bytes than asked, so this loops until count is filled; a read
// returning 0 before that throws endOfFile.
void CArchive::ReadExact(void* buffer, UINT count)
{
    BYTE* p = static_cast<BYTE*>(buffer);
    while (count)
    {
        UINT got = Read(p, count);
        if (got == 0)
            throw new CArchiveException(CArchiveException::endOfFile);
        p += got;
        count -= got;
    }
}

// The length uses a growing prefix: one byte below 0xFF, otherwise 0xFF and then a WORD below
// 0xFFFF, otherwise 0xFF, 0xFFFF and a DWORD. For example, 300 characters give FF 2C 01 followed
// by the text, with no terminator.
void CArchive::WriteString(const CString& text)
{
    const DWORD length = static_cast<DWORD>(text.GetLength());
    if (length < 0xFF)
    {
        *this << static_cast<BYTE>(length);
    }
    else
    {
        *this << static_cast<BYTE>(0xFF);
        if (length < 0xFFFF)
        {
            *this << static_cast<WORD>(length);
        }
        else
        {
            *this << static_cast<WORD>(0xFFFF);
            *this << length;
        }
    }
    Write(static_cast<LPCSTR>(text), length);
}

CString CArchive::ReadCString()
{
    BYTE shortLength;
    *this >> shortLength;
    DWORD length = shortLength;
    if (shortLength == 0xFF)
    {
        WORD mid;
        *this >> mid;
        length = mid;
        if (mid == 0xFFFF)
            *this >> length;
    }
    // A length beyond the data left is a damaged archive, not a reason to allocate gigabytes.
    if (length > m_pFile->GetLength() - m_pFile->GetPosition())
        throw new CArchiveException(CArchiveException::endOfFile);
    // An empty string reads no bytes; otherwise the text goes straight into the CString buffer,
    // and ReleaseBuffer fixes it at exactly length characters.
    CString text;
    if (length)
    {
        ReadExact(text.GetBufferSetLength(static_cast<int>(length)), length);
        text.ReleaseBuffer(static_cast<int>(length));
    }
    return text;
}

void CArchive::WriteObject(const CObject* object)
{
    // A null object is stored as an empty class name, which ReadObject turns back into null.
    if (!object)
    {
        WriteString(CString());
        return;
    }
    // The record holds the class name, the schema as a WORD, and then whatever Serialize writes;
    // no references are tracked, so an object written twice is stored twice.
    const CRuntimeClass* cls = object->GetRuntimeClass();
    // A class whose schema is 0xFFFF is refused with badClass before anything is written.
    if (cls->m_wSchema == 0xFFFF)
        throw new CArchiveException(CArchiveException::badClass);
    WriteString(cls->m_lpszClassName);
    *this << static_cast<WORD>(cls->m_wSchema);
    const_cast<CObject*>(object)->Serialize(*this);
}

CObject* CArchive::ReadObject(const CRuntimeClass* expected)
{
    // An empty name reads nothing more and gives null, matching how WriteObject stores a null
    // object.
    CString name = ReadCString();
    if (name.IsEmpty())
        return nullptr;
    WORD schema;
    *this >> schema;
    CRuntimeClass* cls = CRuntimeClass::FromName(name);
    // Unknown names, classes with no creation function and classes not derived from expected all
    // throw badClass. The schema must equal the registered one exactly, so no other schema is
    // accepted.
    if (!cls || !cls->m_pfnCreateObject || (expected && !cls->IsDerivedFrom(expected)))
        throw new CArchiveException(CArchiveException::badClass);
    if (schema != cls->m_wSchema)
        throw new CArchiveException(CArchiveException::badSchema);
    CObject* object = cls->CreateObject();
    // Serialize reads the stored schema from m_nObjectSchema; saving and restoring the old value
    // keeps nested ReadObject calls made inside Serialize from changing the outer object's value.
    UINT saved = m_nObjectSchema;
    m_nObjectSchema = schema;
    try
    {
        object->Serialize(*this);
    }
    catch (...)
    {
        // On any exception the partly read object is deleted and the schema restored before
        // rethrowing, so the caller has nothing to free.
        m_nObjectSchema = saved;
        delete object;
        throw;
    }
    m_nObjectSchema = saved;
    return object;
}

namespace
{
// Writes the least significant byte first, whatever the host byte order; for example, the WORD
// 0x1234 becomes 34 12.
template <typename T> void PutLE(CArchive& ar, T value)
{
    BYTE bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<BYTE>(static_cast<ULONGLONG>(value) >> (8 * i));
    ar.Write(bytes, sizeof(T));
}
} // namespace

// Each pair stores T as the fixed-width unsigned U in little-endian order and reads it back the
// same way, so a LONG of -1 is stored as FF FF FF FF and read back as -1.
#define AFX_ARCHIVE_INT(T, U) \
    CArchive& CArchive::operator<<(T value) \
    { \
        PutLE<U>(*this, static_cast<U>(value)); \
        return *this; \
    } \
    CArchive& CArchive::operator>>(T& value) \
    { \
        BYTE bytes[sizeof(U)]; \
        ReadExact(bytes, sizeof(U)); \
        ULONGLONG v = 0; \
        for (size_t i = 0; i < sizeof(U); ++i) \
            v |= static_cast<ULONGLONG>(bytes[i]) << (8 * i); \
        value = static_cast<T>(static_cast<U>(v)); \
        return *this; \
    }

// int and UINT always take four bytes, short two, char one and the 64-bit types eight, whatever
// their size on the host.
AFX_ARCHIVE_INT(BYTE, BYTE)
AFX_ARCHIVE_INT(WORD, WORD)
AFX_ARCHIVE_INT(LONG, DWORD)
AFX_ARCHIVE_INT(DWORD, DWORD)
AFX_ARCHIVE_INT(int, DWORD)
AFX_ARCHIVE_INT(UINT, DWORD)
AFX_ARCHIVE_INT(short, WORD)
AFX_ARCHIVE_INT(char, BYTE)
AFX_ARCHIVE_INT(LONGLONG, ULONGLONG)
AFX_ARCHIVE_INT(ULONGLONG, ULONGLONG)

CArchive& CArchive::operator<<(bool value)
{
    // A bool takes one byte, 1 or 0; when reading, any nonzero byte gives true.
    return *this << static_cast<BYTE>(value ? 1 : 0);
}

CArchive& CArchive::operator>>(bool& value)
{
    BYTE b;
    *this >> b;
    value = b != 0;
    return *this;
}

CArchive& CArchive::operator<<(double value)
{
    // The double is stored as its raw 64-bit pattern through the ULONGLONG writer, so it comes
    // back bit for bit, NaNs included.
    ULONGLONG bits;
    std::memcpy(&bits, &value, sizeof bits);
    return *this << bits;
}

CArchive& CArchive::operator>>(double& value)
{
    ULONGLONG bits;
    *this >> bits;
    std::memcpy(&value, &bits, sizeof bits);
    return *this;
}

CArchive& CArchive::operator<<(const CString& value)
{
    WriteString(value);
    return *this;
}

CArchive& CArchive::operator>>(CString& value)
{
    value = ReadCString();
    return *this;
}

CArchive& CArchive::operator<<(const CObject* value)
{
    WriteObject(value);
    return *this;
}

CArchive& CArchive::operator>>(CObject*& value)
{
    // Passing a null expected class accepts any registered class that can be created.
    value = ReadObject(nullptr);
    return *this;
}
