// CObject with its run-time class record, the exceptions, files and the archive that serialises
// objects.
#pragma once

#include "afxbase.h"
#include "afxstring.h"

class CObject;
class CArchive;

// One record per class that declares run-time information: its name, its base, how to create it
// (dynamic creation) and its serial schema (0xFFFF: not serialisable).
struct CRuntimeClass
{
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;
    CObject* (*m_pfnCreateObject)();
    CRuntimeClass* m_pBaseClass;
    CRuntimeClass* m_pNextClass;   // chain of every registered class, for FromName

    CObject* CreateObject() const;  // NULL when the class has no dynamic creation
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
    // The registered class of that name (dynamic-creation and serial classes register), or NULL.
    static CRuntimeClass* FromName(LPCSTR className);
};

// Registers a run-time class record at static-initialisation time.
struct AFX_CLASSINIT
{
    explicit AFX_CLASSINIT(CRuntimeClass* newClass);
};

// A constant expression, so that every record is initialised statically.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name) \
public: \
    static CRuntimeClass class##class_name; \
    static CRuntimeClass* GetThisClass(); \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name) \
    static CObject* CreateObject();

#define DECLARE_SERIAL(class_name) \
    DECLARE_DYNCREATE(class_name) \
    friend CArchive& operator>>(CArchive& ar, class_name*& object);

#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, schema, create) \
    CRuntimeClass class_name::class##class_name = { \
        #class_name, sizeof(class class_name), schema, create, RUNTIME_CLASS(base_class_name), nullptr}; \
    CRuntimeClass* class_name::GetThisClass() { return &class_name::class##class_name; } \
    CRuntimeClass* class_name::GetRuntimeClass() const { return &class_name::class##class_name; }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* class_name::CreateObject() { return new class_name; } \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject) \
    static AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));

#define IMPLEMENT_SERIAL(class_name, base_class_name, schema) \
    CObject* class_name::CreateObject() { return new class_name; } \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, schema, class_name::CreateObject) \
    static AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name)); \
    CArchive& operator>>(CArchive& ar, class_name*& object) \
    { \
        object = static_cast<class_name*>(ar.ReadObject(RUNTIME_CLASS(class_name))); \
        return ar; \
    }

class CObject
{
public:
    virtual ~CObject() = default;
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(CArchive& ar);

    BOOL IsKindOf(const CRuntimeClass* cls) const;
    BOOL IsSerializable() const;

    static CRuntimeClass classCObject;
    static CRuntimeClass* GetThisClass();

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

// Exceptions are thrown as heap pointers and released by the catcher with Delete():
//     catch (CArchiveException* e) { ...; e->Delete(); }
class CException : public CObject
{
    DECLARE_DYNAMIC(CException)
public:
    void Delete() { delete this; }
    // A text for the failure; FALSE when there is none.
    virtual BOOL GetErrorMessage(LPSTR buffer, UINT size, UINT* helpContext = nullptr) const;
};

class CArchiveException : public CException
{
    DECLARE_DYNAMIC(CArchiveException)
public:
    enum
    {
        none,
        genericException,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema
    };
    explicit CArchiveException(int cause = none) : m_cause(cause) {}
    BOOL GetErrorMessage(LPSTR buffer, UINT size, UINT* helpContext = nullptr) const override;
    int m_cause;
};

class CFileException : public CException
{
    DECLARE_DYNAMIC(CFileException)
public:
    enum
    {
        none,
        genericException,
        fileNotFound,
        badPath,
        accessDenied,
        diskFull,
        endOfFile
    };
    explicit CFileException(int cause = none, LONG osError = 0) : m_cause(cause), m_lOsError(osError) {}
    BOOL GetErrorMessage(LPSTR buffer, UINT size, UINT* helpContext = nullptr) const override;
    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

// A file on disk through a Win32 handle. Read/Write failures throw CFileException*.
class CFile : public CObject
{
    DECLARE_DYNAMIC(CFile)
public:
    enum OpenFlags
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x0100,
        modeCreate = 0x1000,
        typeBinary = 0x8000
    };
    enum SeekPosition
    {
        begin = 0,
        current = 1,
        end = 2
    };

    CFile();
    CFile(LPCSTR fileName, UINT openFlags);  // throws CFileException* when it cannot open
    ~CFile() override;

    virtual BOOL Open(LPCSTR fileName, UINT openFlags, CFileException* error = nullptr);
    virtual UINT Read(void* buffer, UINT count);        // bytes read; 0 at the end
    virtual void Write(const void* buffer, UINT count);
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    virtual ULONGLONG GetLength() const;
    virtual ULONGLONG GetPosition() const;
    virtual void Flush();
    virtual void Close();
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    CString GetFilePath() const { return m_strFileName; }

    HANDLE m_hFile;

protected:
    CString m_strFileName;
};

// A growable file in memory.
class CMemFile : public CFile
{
    DECLARE_DYNAMIC(CMemFile)
public:
    CMemFile() = default;
    // Reads from (and writes into, without growing) the caller's buffer.
    CMemFile(BYTE* buffer, UINT size);
    ~CMemFile() override = default;

    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetLength() const override;
    ULONGLONG GetPosition() const override { return m_position; }
    void Flush() override {}
    void Close() override;
    BOOL Open(LPCSTR, UINT, CFileException* = nullptr) override { return FALSE; }
    // The bytes written so far (valid until the next write).
    const BYTE* GetData() const;

private:
    std::string m_data;          // owned storage when no caller buffer is attached
    BYTE* m_external = nullptr;
    UINT m_externalSize = 0;
    ULONGLONG m_position = 0;
};

// Serialises numbers (little-endian), texts and objects into a file, or reads them back in the
// same order. Reading past the end throws CArchiveException*(endOfFile).
class CArchive
{
public:
    enum Mode
    {
        store = 0,
        load = 1
    };
    CArchive(CFile* file, UINT mode);
    ~CArchive() = default;

    BOOL IsLoading() const { return m_mode == load; }
    BOOL IsStoring() const { return m_mode == store; }
    CFile* GetFile() const { return m_pFile; }
    // TRUE when a loading archive has no more data to read.
    BOOL IsBufferEmpty() const;
    void Flush() { m_pFile->Flush(); }
    void Close() { Flush(); }

    UINT Read(void* buffer, UINT count);          // raw bytes; may return fewer at the end
    void Write(const void* buffer, UINT count);

    // Texts: a length prefix (1 byte; 0xFF then 2 bytes; 0xFFFF then 4 bytes) and the chars.
    void WriteString(const CString& text);
    CString ReadCString();

    // Objects: the class name and schema, then the object's Serialize. NULL is stored as such.
    void WriteObject(const CObject* object);
    // Creates the stored class (it must be derived from `expected` when given) and loads it.
    CObject* ReadObject(const CRuntimeClass* expected);
    // The schema of the object being loaded by ReadObject.
    UINT GetObjectSchema() const { return m_nObjectSchema; }

    CArchive& operator<<(BYTE value);
    CArchive& operator<<(WORD value);
    CArchive& operator<<(LONG value);
    CArchive& operator<<(DWORD value);
    CArchive& operator<<(int value);
    CArchive& operator<<(UINT value);
    CArchive& operator<<(short value);
    CArchive& operator<<(char value);
    CArchive& operator<<(bool value);
    CArchive& operator<<(LONGLONG value);
    CArchive& operator<<(ULONGLONG value);
    CArchive& operator<<(double value);
    CArchive& operator<<(const CString& value);
    CArchive& operator<<(const CObject* value);

    CArchive& operator>>(BYTE& value);
    CArchive& operator>>(WORD& value);
    CArchive& operator>>(LONG& value);
    CArchive& operator>>(DWORD& value);
    CArchive& operator>>(int& value);
    CArchive& operator>>(UINT& value);
    CArchive& operator>>(short& value);
    CArchive& operator>>(char& value);
    CArchive& operator>>(bool& value);
    CArchive& operator>>(LONGLONG& value);
    CArchive& operator>>(ULONGLONG& value);
    CArchive& operator>>(double& value);
    CArchive& operator>>(CString& value);
    CArchive& operator>>(CObject*& value);

private:
    void ReadExact(void* buffer, UINT count);
    CFile* m_pFile;
    UINT m_mode;
    UINT m_nObjectSchema = 0xFFFF;
};
