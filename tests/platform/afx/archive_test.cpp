// Run-time classes and archives: a record class serialised into a file and read back, its class
// found by name, and damaged archives refused.
#include "afx.h"

#include <gtest/gtest.h>

namespace
{
class CRecipient : public CObject
{
public:
    CString name;
    CString address;
    LONG type = 0;
};

// A record like the programs' mail record: texts, times as two halves, a list read until the
// archive's data ends.
class CTestRecord : public CObject
{
    // DECLARE_SERIAL here and IMPLEMENT_SERIAL below make the class creatable, findable by name
    // and serialisable with schema 1, which the by-name lookup, the object round trip and the
    // wrong-schema case all rely on.
    DECLARE_SERIAL(CTestRecord)
public:
    CTestRecord() = default;
    // The record owns the recipients in its list: it deletes each one as it takes it off the head,
    // because emptying a CObList does not delete the objects.
    ~CTestRecord() override
    {
        while (!recipients.IsEmpty())
            delete recipients.RemoveHead();
    }
    // The load branch must read the fields in exactly the order the store branch writes them. No
    // recipient count is stored, so loading reads name, address and type triples until the buffer
    // is empty. The recipients must therefore be the last data in the archive: anything written
    // after a record would be read back as more recipients.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
        {
            ar << subject << sender;
            // Both halves are cast to DWORD so that the four-byte insertion is used. High comes
            // before low, matching the read order in the load branch.
            ar << static_cast<DWORD>(time.dwHighDateTime) << static_cast<DWORD>(time.dwLowDateTime);
            ar << viewed << importance;
            for (POSITION p = recipients.GetHeadPosition(); p;)
            {
                CRecipient* r = static_cast<CRecipient*>(recipients.GetNext(p));
                ar << r->name << r->address << r->type;
            }
        }
        else
        {
            // The halves are read into DWORD locals and then copied into the FILETIME, mirroring
            // the casts used when storing.
            DWORD high, low;
            ar >> subject >> sender >> high >> low >> viewed >> importance;
            time.dwHighDateTime = high;
            time.dwLowDateTime = low;
            // With zero stored recipients the buffer is already empty at this point, and the list
            // stays empty.
            while (!ar.IsBufferEmpty())
            {
                CRecipient* r = new CRecipient;
                ar >> r->name >> r->address >> r->type;
                recipients.AddTail(r);
            }
        }
    }
    CString subject;
    CString sender;
    FILETIME time = {};
    LONG viewed = 0;
    BYTE importance = 0;
    CObList recipients;
};
// Schema 1 is what an archive must carry for this class; the damaged-data case with a different
// schema expects badSchema.
IMPLEMENT_SERIAL(CTestRecord, CObject, 1)

class CDerivedRecord : public CTestRecord
{
    // DYNCREATE alone gives kind-of checks and CreateObject but not serialisation, so
    // IsSerializable is false for this class even though its base is serialisable.
    DECLARE_DYNCREATE(CDerivedRecord)
};
IMPLEMENT_DYNCREATE(CDerivedRecord, CTestRecord)

class CDynamicOnly : public CObject
{
    // DYNAMIC alone supports IsKindOf but gives no way to create an instance, so CreateObject
    // returns null.
    DECLARE_DYNAMIC(CDynamicOnly)
};
IMPLEMENT_DYNAMIC(CDynamicOnly, CObject)

CTestRecord* MakeRecord(int recipients)
{
    // The caller owns the returned record. Recipient i gets "Name i", its own address and type i +
    // 1, so MakeRecord(3) gives types 1, 2 and 3, which the file round trip checks.
    CTestRecord* r = new CTestRecord;
    // The literal is split because a hex escape would otherwise go on to swallow the following "b"
    // and "e" as hex digits.
    r->subject = "Meeting \xfc" "ber alles";
    r->sender = CString('s', 300);   // longer than a one-byte length
    r->time.dwHighDateTime = 0x01C7ABCD;
    r->time.dwLowDateTime = 0x12345678;
    r->viewed = 1;
    r->importance = 2;
    for (int i = 0; i < recipients; ++i)
    {
        CRecipient* to = new CRecipient;
        to->name.Format("Name %d", i);
        to->address.Format("a%d@example.org", i);
        to->type = i + 1;
        r->recipients.AddTail(to);
    }
    return r;
}

TEST(RuntimeClassTest, KnowsKindsAndCreatesByName)
{
    CTestRecord record;
    CDerivedRecord derived;
    EXPECT_TRUE(record.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_TRUE(record.IsKindOf(RUNTIME_CLASS(CTestRecord)));
    // IsKindOf only walks from a class towards its bases, so a base-class object is not a kind of
    // its derived class.
    EXPECT_FALSE(record.IsKindOf(RUNTIME_CLASS(CDerivedRecord)));
    EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CTestRecord)));
    EXPECT_STREQ("CDerivedRecord", derived.GetRuntimeClass()->m_lpszClassName);
    EXPECT_TRUE(record.IsSerializable());
    EXPECT_FALSE(derived.IsSerializable());

    // Dynamic creation through the record, also found by name.
    CObject* made = RUNTIME_CLASS(CDerivedRecord)->CreateObject();
    ASSERT_NE(nullptr, made);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CDerivedRecord)));
    delete made;
    // FromName returns the registered class record itself, so the pointers compare equal; an
    // unregistered name gives null.
    EXPECT_EQ(RUNTIME_CLASS(CTestRecord), CRuntimeClass::FromName("CTestRecord"));
    EXPECT_EQ(nullptr, CRuntimeClass::FromName("CNoSuchClass"));
    // Dynamic type information alone cannot create.
    EXPECT_EQ(nullptr, RUNTIME_CLASS(CDynamicOnly)->CreateObject());
    EXPECT_EQ(0xFFFFu, RUNTIME_CLASS(CDynamicOnly)->m_wSchema);

    // The framework's own classes carry their records too.
    CListCtrl list;
    EXPECT_TRUE(list.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(list.IsKindOf(RUNTIME_CLASS(CDialog)));
}

TEST(ArchiveTest, RecordRoundTripsThroughAFile)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // The file sits in the temp folder under a fixed name, and it is deleted before the checks so
    // that a failed expectation does not leave it behind.
    CString path = CString(dir) + "afx_archive_test.bin";
    std::unique_ptr<CTestRecord> original(MakeRecord(3));
    {
        CFile file(path, CFile::modeCreate | CFile::modeWrite);
        CArchive ar(&file, CArchive::store);
        original->Serialize(ar);
        // Close writes out what the archive still buffers while the file is open. The braces then
        // close the file before it is reopened for reading.
        ar.Close();
    }
    CTestRecord loaded;
    {
        CFile file(path, CFile::modeRead);
        CArchive ar(&file, CArchive::load);
        // Loading reads recipients until the data ends, so the count of 3 checked below shows that
        // the end of the file is detected.
        loaded.Serialize(ar);
    }
    DeleteFileA(path);
    EXPECT_STREQ(original->subject, loaded.subject);
    EXPECT_STREQ(original->sender, loaded.sender);
    EXPECT_EQ(original->time.dwHighDateTime, loaded.time.dwHighDateTime);
    EXPECT_EQ(original->time.dwLowDateTime, loaded.time.dwLowDateTime);
    EXPECT_EQ(1, loaded.viewed);
    EXPECT_EQ(2, loaded.importance);
    ASSERT_EQ(3, loaded.recipients.GetCount());
    int i = 0;
    // i is advanced in the loop header because GetNext already moves p to the next node.
    for (POSITION p = loaded.recipients.GetHeadPosition(); p; ++i)
    {
        CRecipient* r = static_cast<CRecipient*>(loaded.recipients.GetNext(p));
        CString name;
        name.Format("Name %d", i);
        EXPECT_STREQ(name, r->name);
        EXPECT_EQ(i + 1, r->type);
    }
}

TEST(ArchiveTest, NumbersAreLittleEndian)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    // Stored low byte first: 0x11223344 becomes 44 33 22 11 and 0x5566 becomes 66 55. The text
    // "ab" gets a one-byte length 2 followed by its characters, 4 + 2 + 1 + 2 = 9 bytes in all.
    ar << static_cast<DWORD>(0x11223344) << static_cast<WORD>(0x5566) << CString("ab");
    ASSERT_EQ(9u, file.GetLength());
    const BYTE expected[] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 2, 'a', 'b'};
    EXPECT_EQ(0, memcmp(expected, file.GetData(), sizeof expected));
}

TEST(ArchiveTest, ObjectsRoundTripWithTheirClass)
{
    CMemFile file;
    {
        std::unique_ptr<CTestRecord> record(MakeRecord(2));
        CArchive ar(&file, CArchive::store);
        // Inserting a const CObject pointer, rather than calling Serialize, writes the class
        // information ahead of the data. The test relies on the archive writing everything out
        // when it is destroyed at the closing brace, before the seek.
        ar << static_cast<const CObject*>(record.get());
    }
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CTestRecord* loaded = nullptr;
    // Extraction creates the object from the stored class; the caller owns it and deletes it
    // below.
    ar >> loaded;
    ASSERT_NE(nullptr, loaded);
    EXPECT_TRUE(loaded->IsKindOf(RUNTIME_CLASS(CTestRecord)));
    EXPECT_STREQ("Meeting \xfc" "ber alles", loaded->subject);
    EXPECT_EQ(2, loaded->recipients.GetCount());
    delete loaded;

    CMemFile nullOnly;
    {
        CArchive out(&nullOnly, CArchive::store);
        out << static_cast<const CObject*>(nullptr);
    }
    nullOnly.SeekToBegin();
    CArchive in(&nullOnly, CArchive::load);
    // The non-null starting value proves that the extraction itself writes null rather than
    // leaving the pointer untouched.
    CObject* object = reinterpret_cast<CObject*>(1);
    in >> object;
    EXPECT_EQ(nullptr, object);
    EXPECT_TRUE(in.IsBufferEmpty());
}

TEST(ArchiveTest, DamagedDataThrowsInsteadOfReadingGarbage)
{
    struct Case
    {
        const char* label;
        std::vector<BYTE> bytes;
        int cause;
    } cases[] = {
        {"empty", {}, CArchiveException::endOfFile},
        {"text longer than the data", {5, 'a', 'b'}, CArchiveException::endOfFile},
        {"huge length prefix", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, CArchiveException::endOfFile},
        {"unknown class", {6, 'C', 'N', 'o', 'n', 'e', 'x', 1, 0}, CArchiveException::badClass},
        {"wrong schema", {11, 'C', 'T', 'e', 's', 't', 'R', 'e', 'c', 'o', 'r', 'd', 9, 0}, CArchiveException::badSchema},
    };
    for (Case& c : cases)
    {
        CMemFile file(c.bytes.data(), static_cast<UINT>(c.bytes.size()));
        CArchive ar(&file, CArchive::load);
        // -1 stays only if nothing is thrown, so a read that succeeds on damaged data fails the
        // expectation.
        int cause = -1;
        try
        {
            CObject* object = nullptr;
            // End-of-file cases are read as a string. The class and schema cases are read as an
            // object, so they go through the class-information path.
            if (c.cause == CArchiveException::endOfFile)
            {
                CString s;
                ar >> s;
            }
            else
            {
                ar >> object;
            }
            delete object;
        }
        catch (CArchiveException* e)
        {
            cause = e->m_cause;
            // Archive exceptions arrive as heap pointers and are released with Delete, not delete.
            e->Delete();
        }
        EXPECT_EQ(c.cause, cause) << c.label;
    }
}

TEST(ArchiveTest, StoringArchiveRefusesReads)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    int cause = -1;
    try
    {
        DWORD d;
        // Reading from an archive opened for storing throws writeOnly, caught with the same -1
        // sentinel.
        ar >> d;
    }
    catch (CArchiveException* e)
    {
        cause = e->m_cause;
        e->Delete();
    }
    EXPECT_EQ(CArchiveException::writeOnly, cause);
}
} // namespace
