// The account's text buffer and crypt object.
#include "knapi32/core/accountfixture.h"
#include "common/variants.h"
#include "items/textbuffer.h"
#include <string>

using namespace testvariants;

// Fixture that logs on before each test and keeps the one text buffer a test makes in m_buffer, so
// TearDown can release it even when an assertion ends the test early.
class TextBufferTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        ASSERT_EQ(LogOn(), S_OK);
    }
    // Creates a buffer from the given capacity argument and returns the same object as its
    // implementation class, which the tests need in order to read Capacity().
    knapi::CTextBuffer* Make(VARIANT capacity)
    {
        ITextBuffer* buffer = nullptr;
        EXPECT_EQ(m_account->GetTextBuffer(capacity, &buffer), S_OK);
        // The previous buffer is overwritten, not released, so a test that calls Make twice must
        // first release m_buffer and set it to null, as CapacityByArgumentType does.
        m_buffer = buffer;
        return knapi::OwnObject<knapi::CTextBuffer>(buffer);
    }
    std::wstring TextNow()
    {
        BSTR text = nullptr;
        EXPECT_EQ(m_buffer->get_Text(&text), S_OK);
        return Text(text);
    }
    void TearDown() override
    {
        if (m_buffer) m_buffer->Release();
        AccountTest::TearDown();
    }
    ITextBuffer* m_buffer = nullptr;
};

TEST_F(TextBufferTest, GrowsByDoublingOrByWhatIsNeeded)
{
    // Capacity 0 falls back to 1000. Trace: adding 1500 characters to 1000 gives 2501, one more
    // than 1000 + 1500, which beats doubling to 2000; 2400 characters still fit in 2501; 2600 do
    // not, and doubling 2501 to 5002 beats 2501 + 200 + 1.
    knapi::CTextBuffer* buffer = Make(Long(0));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Capacity(), 1000u);
    struct Step {
        size_t add;
        size_t capacity;
    } steps[] = {{1500, 2501}, {900, 2501}, {200, 5002}};
    for (const Step& step : steps) {
        VARIANT text = Bstr(std::wstring(step.add, L'x'));
        ASSERT_EQ(m_buffer->Add(text), S_OK);
        VariantClear(&text);
        EXPECT_EQ(buffer->Capacity(), step.capacity) << "after adding " << step.add;
    }
    EXPECT_EQ(TextNow(), std::wstring(2600, L'x'));
}

TEST_F(TextBufferTest, CapacityByArgumentType)
{
    // Only the integer types set the capacity; a missing argument and a double both give 640000,
    // unlike Long(0), which gives 1000.
    struct Case {
        VARIANT capacity;
        size_t expected;
    } cases[] = {{Long(50), 50}, {Short(7), 7}, {Missing(), 640000}, {Double(50), 640000}};
    for (Case& c : cases) {
        knapi::CTextBuffer* buffer = Make(c.capacity);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->Capacity(), c.expected);
        // Released here so the next Make starts with an empty m_buffer and TearDown does not
        // release this buffer a second time.
        m_buffer->Release();
        m_buffer = nullptr;
    }
}

TEST_F(TextBufferTest, AddByType)
{
    Make(Missing());
    VARIANT byte;
    V_VT(&byte) = VT_UI1;
    V_UI1(&byte) = 255;
    // The expected "255-142-Text" is 255, -1, 42 and -Text run together: the double 1.5 adds
    // nothing to the text.
    VARIANT values[] = {byte, Short(-1), Double(1.5), Long(42), Bstr(L"-Text")};
    for (VARIANT& v : values) EXPECT_EQ(m_buffer->Add(v), S_OK);
    for (VARIANT& v : values) VariantClear(&v);
    EXPECT_EQ(TextNow(), L"255-142-Text");
}

TEST_F(TextBufferTest, PrintfTakesEachArgumentByItsType)
{
    Make(Missing());
    struct Case {
        const wchar_t* format;
        VARIANT a, b;
        const wchar_t* expected;
    } cases[] = {
        {L"%s-%d", Bstr(L"a"), Long(7), L"a-7"},
        // A missing argument stands for its error code.
        {L"[%5d|%-3s|%x]", Long(42), Bstr(L"ab"), L"[   42|ab |80020004]"},
        // A number where a text is expected, and a text where a number is: never read as an address.
        {L"%s/%d", Long(12), Bstr(L"34"), L"12/34"},
        {L"%s%s%s", Missing(), Missing(), L""},
        {L"100%% %c", Bstr(L"Zeichen"), Missing(), L"100% Z"},
    };
    // Printf appends to the buffer, so the expected text is the concatenation of every case so
    // far.
    std::wstring all;
    for (Case& c : cases) {
        BSTR format = SysAllocString(c.format);
        VARIANT none = Missing();
        // Only the first two of the ten value arguments vary; the other eight are always missing,
        // and the third prints as 80020004 where a format reaches it.
        ASSERT_EQ(m_buffer->Printf(format, c.a, c.b, none, none, none, none, none, none, none, none), S_OK);
        SysFreeString(format);
        VariantClear(&c.a);
        VariantClear(&c.b);
        all += c.expected;
        EXPECT_EQ(TextNow(), all) << "after " << std::string(c.format, c.format + wcslen(c.format));
    }

    // The formatter writes at most 1023 characters of one call.
    BSTR format = SysAllocString(L"%s");
    VARIANT longText = Bstr(std::wstring(3000, L'y')), none = Missing();
    ASSERT_EQ(m_buffer->Printf(format, longText, none, none, none, none, none, none, none, none, none), S_OK);
    SysFreeString(format);
    VariantClear(&longText);
    EXPECT_EQ(TextNow(), all + std::wstring(1023, L'y'));
}

TEST_F(TextBufferTest, CryptObjectBeforeAnyDecrypt)
{
    ICryptObject* crypt = nullptr;
    ASSERT_EQ(m_account->CreateCryptObject(KnCryptSMIME, &crypt), S_OK);
    LONG context = 0;
    // Before any Decrypt the object has no context and SetDecryptParam accepts index 1 but not 2;
    // Signed reads false and Sender empty, both with S_OK.
    EXPECT_EQ(crypt->GetContext(VARIANT_TRUE, &context), E_FAIL);
    EXPECT_EQ(crypt->GetContext(VARIANT_FALSE, &context), E_FAIL);
    EXPECT_EQ(crypt->SetDecryptParam(2, 5), E_FAIL);
    EXPECT_EQ(crypt->SetDecryptParam(1, 5), S_OK);
    EXPECT_EQ(knapi::OwnObject<knapi::CCryptObject>(crypt)->DecryptParam(), 5u);
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(crypt->get_Signed(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    BSTR sender = nullptr;
    EXPECT_EQ(crypt->get_Sender(&sender), S_OK);
    EXPECT_EQ(Text(sender), L"");
    // Preset to a non-null value so the check below shows that a failing Decrypt clears the
    // output.
    MailItem* out = reinterpret_cast<MailItem*>(1);
    EXPECT_EQ(crypt->Decrypt(nullptr, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    ::Account* account = nullptr;
    ASSERT_EQ(crypt->get_Account(&account), S_OK);
    EXPECT_EQ(account, m_account);
    // The test releases the returned account, so get_Account hands back a reference of its own.
    account->Release();
    crypt->Release();
}
