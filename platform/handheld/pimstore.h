// The handheld's contacts, tasks and appointments, as the Pocket Outlook layer keeps them: one file
// per item, named by its object identifier (OID), in a folder per kind. OIDs come from one counter
// and are never handed out twice; items list in the order they were first saved. Writers hold the
// pim lock exclusively and replace whole item files by renaming, so reading one item needs no lock.
//
//   pim\next.txt                 the next OID (rewritten in place, padded with line feeds)
//   pim\contacts\00000005.item   pim\tasks\...   pim\appointments\...
//
// Fields carry the object model's property names and types (the tables in pimstore.cpp). A field
// never set reads as its default: an empty text, the kind's default number, false, or kNoDate for a
// date. Dates are OLE dates on the device's wall clock.
#pragma once
#include "fileio.h"
#include "handheld.h"
#include <string>
#include <vector>

namespace handheld {

// The object model's item kinds, numbered as its CreateItem numbers them.
enum class ItemKind { appointment = 1, contact = 2, task = 3 };
const wchar_t* ItemKindName(ItemKind kind); // "appointment", "contact", "task"

// The value Pocket Outlook gives a date that is not set.
constexpr double kNoDate = 949998.0;

enum class FieldType { text, number, boolean, date };

struct FieldDef {
    const wchar_t* name;
    FieldType type;
    double fallback; // default of a number, boolean or date
};

struct FieldSchema {
    const FieldDef* defs;
    size_t count;
    const FieldDef* Find(const std::wstring& name) const; // by exact name, or null
};
const FieldSchema& SchemaOf(ItemKind kind);
const FieldSchema& RecurrenceSchema();

// The values of one item or recurrence pattern, by the schema's names. Setters return false for a
// name the schema does not have or of another type, and leave the set unchanged.
class FieldSet {
public:
    explicit FieldSet(const FieldSchema* schema = nullptr);

    std::wstring Text(const std::wstring& name) const;
    int32_t Number(const std::wstring& name) const;
    bool Bool(const std::wstring& name) const;
    double Date(const std::wstring& name) const;
    bool SetText(const std::wstring& name, const std::wstring& value);
    bool SetNumber(const std::wstring& name, int32_t value);
    bool SetBool(const std::wstring& name, bool value);
    bool SetDate(const std::wstring& name, double value);
    bool IsSet(const std::wstring& name) const;
    void ClearAll();

    const FieldSchema& Schema() const { return *m_schema; }
    // Positions of the schema whose values are set, and their values, for storing and listing.
    bool IsSetAt(size_t index) const { return m_set[index]; }
    std::wstring TextAt(size_t index) const { return m_text[index]; }
    double ValueAt(size_t index) const { return m_value[index]; }
    void SetAt(size_t index, const std::wstring& text, double value);

private:
    int IndexOf(const std::wstring& name, FieldType type) const;

    const FieldSchema* m_schema;
    std::vector<bool> m_set;
    std::vector<std::wstring> m_text;
    std::vector<double> m_value; // numbers, booleans (0 or 1) and dates
};

// An appointment's attendee, as the object model's recipient holds it.
struct Attendee {
    std::wstring name;
    std::wstring address;
};

struct Item {
    ItemKind kind = ItemKind::contact;
    uint32_t oid = 0; // 0 until first saved
    FieldSet fields;
    std::vector<Attendee> recipients; // appointments only
    bool recurring = false;           // appointments only; the pattern is in recurrence
    FieldSet recurrence;

    // A new, unsaved item of that kind with every field at its default.
    static Item New(ItemKind kind);
};

class PimStore {
public:
    explicit PimStore(const Handheld& handheld) : m_root(handheld.StorePath(L"pim")), m_tag(handheld.Tag()) {}

    // The OIDs of a kind in the order the items were first saved.
    Status List(ItemKind kind, std::vector<uint32_t>* oids) const;
    // The items of a kind in that order.
    Status ReadAll(ItemKind kind, std::vector<Item>* items) const;
    // The item of any kind with that OID.
    Status Get(uint32_t oid, Item* item) const;
    // The item of that kind with that OID; notFound when it is of another kind.
    Status Get(ItemKind kind, uint32_t oid, Item* item) const;
    // Writes the item; an item without an OID gets the next one. notFound when the item was deleted
    // meanwhile (its OID is not given out again).
    Status Save(Item& item) const;
    Status Delete(uint32_t oid) const;

private:
    std::wstring LockFile() const { return m_root + L"\\pim.lck"; }
    std::wstring KindFolder(ItemKind kind) const;
    std::wstring ItemFile(ItemKind kind, uint32_t oid) const;
    Status Load(ItemKind kind, uint32_t oid, Item* item) const;
    Status ListLocked(ItemKind kind, std::vector<uint32_t>* oids) const;
    ChangeCounts Counts() const { return ChangeCounts(LockFile(), m_tag); }

    std::wstring m_root;
    uint32_t m_tag;
};

} // namespace handheld
