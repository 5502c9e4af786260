// tlbdump: prints every type description of a type library, one block per type, in library order.
// Usage: tlbdump <file[\resource]>
// The output is line-oriented so that checks on the Linux side can parse it without a COM stack.
#include <windows.h>
#include <oleauto.h>
#include <cstdio>
#include <string>

namespace {

std::string Narrow(const wchar_t* w)
{
    if (!w) return {};
    // n counts the terminating null. For L"ab", n is 3 and the string holds 2 bytes. A null or
    // unconvertible input gives an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::string Guid(const GUID& g)
{
    char b[64];
    // Produces the usual braced, upper-case registry form with 8-4-4-4-12 hex digits.
    snprintf(b, sizeof b, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)g.Data1,
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
             g.Data4[6], g.Data4[7]);
    return b;
}

// Frees the BSTR at scope exit. A null BSTR is accepted by SysFreeString.
struct BstrOwner {
    BSTR b = nullptr;
    ~BstrOwner() { SysFreeString(b); }
};

// Owns a COM pointer filled through &p, and releases it at scope exit when it is set.
template <class T> struct ComOwner {
    T* p = nullptr;
    ~ComOwner() { if (p) p->Release(); }
    T* operator->() const { return p; }
};

// Escapes newlines, quotes and backslashes so each record stays on one line and can be split
// reliably. For example, a"b becomes "a\"b".
std::string Quote(const std::string& s)
{
    std::string r = "\"";
    for (char c : s) {
        if (c == '\n') r += "\\n";
        else if (c == '"' || c == '\\') { r += '\\'; r += c; }
        else r += c;
    }
    return r + "\"";
}

std::string RefName(ITypeInfo* ti, HREFTYPE h)
{
    ComOwner<ITypeInfo> ref;
    // An unresolvable reference prints as "?ref". A name that cannot be fetched prints as an empty
    // string.
    if (FAILED(ti->GetRefTypeInfo(h, &ref.p))) return "?ref";
    BstrOwner name;
    ref->GetDocumentation(MEMBERID_NIL, &name.b, nullptr, nullptr, nullptr);
    return Narrow(name.b);
}

// Builds the name recursively from the outside in. A pointer to a pointer to BSTR prints as
// "BSTR**". Fixed-size arrays lose their bounds and print as "elem[]". Unlisted types print as
// "vt" followed by the decimal code.
std::string TypeName(ITypeInfo* ti, const TYPEDESC& td)
{
    switch (td.vt) {
    case VT_PTR: return TypeName(ti, *td.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + TypeName(ti, *td.lptdesc) + ")";
    case VT_USERDEFINED: return RefName(ti, td.hreftype);
    case VT_CARRAY: return TypeName(ti, td.lpadesc->tdescElem) + "[]";
    case VT_EMPTY: return "EMPTY";
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_CY: return "CY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_UI2: return "unsigned short";
    case VT_UI4: return "unsigned long";
    case VT_I8: return "int64";
    case VT_UI8: return "uint64";
    case VT_INT: return "int";
    case VT_UINT: return "unsigned int";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_LPSTR: return "LPSTR";
    case VT_LPWSTR: return "LPWSTR";
    case VT_FILETIME: return "FILETIME";
    case VT_CLSID: return "GUID";
    default: {
        char b[32];
        snprintf(b, sizeof b, "vt%u", td.vt);
        return b;
    }
    }
}

const char* KindName(TYPEKIND k)
{
    switch (k) {
    case TKIND_ENUM: return "enum";
    case TKIND_RECORD: return "record";
    case TKIND_MODULE: return "module";
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispatch";
    case TKIND_COCLASS: return "coclass";
    case TKIND_ALIAS: return "alias";
    case TKIND_UNION: return "union";
    default: return "?";
    }
}

// Names each set bit, comma-separated in table order. For example, dual plus oleautomation gives
// "dual,oleautomation". No bits gives "none". FuncFlags below works the same way.
std::string TypeFlags(WORD f)
{
    static const struct { WORD bit; const char* name; } names[] = {
        {TYPEFLAG_FAPPOBJECT, "appobject"},   {TYPEFLAG_FCANCREATE, "cancreate"},
        {TYPEFLAG_FLICENSED, "licensed"},     {TYPEFLAG_FPREDECLID, "predeclid"},
        {TYPEFLAG_FHIDDEN, "hidden"},         {TYPEFLAG_FCONTROL, "control"},
        {TYPEFLAG_FDUAL, "dual"},             {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
        {TYPEFLAG_FOLEAUTOMATION, "oleautomation"}, {TYPEFLAG_FRESTRICTED, "restricted"},
        {TYPEFLAG_FAGGREGATABLE, "aggregatable"}, {TYPEFLAG_FREPLACEABLE, "replaceable"},
        {TYPEFLAG_FDISPATCHABLE, "dispatchable"}, {TYPEFLAG_FREVERSEBIND, "reversebind"},
        {TYPEFLAG_FPROXY, "proxy"},
    };
    std::string s;
    for (auto& n : names)
        if (f & n.bit) s += (s.empty() ? "" : ",") + std::string(n.name);
    return s.empty() ? "none" : s;
}

std::string FuncFlags(WORD f)
{
    static const struct { WORD bit; const char* name; } names[] = {
        {FUNCFLAG_FRESTRICTED, "restricted"}, {FUNCFLAG_FSOURCE, "source"},
        {FUNCFLAG_FBINDABLE, "bindable"},     {FUNCFLAG_FREQUESTEDIT, "requestedit"},
        {FUNCFLAG_FDISPLAYBIND, "displaybind"}, {FUNCFLAG_FDEFAULTBIND, "defaultbind"},
        {FUNCFLAG_FHIDDEN, "hidden"},         {FUNCFLAG_FUSESGETLASTERROR, "usesgetlasterror"},
        {FUNCFLAG_FDEFAULTCOLLELEM, "defaultcollelem"}, {FUNCFLAG_FUIDEFAULT, "uidefault"},
        {FUNCFLAG_FNONBROWSABLE, "nonbrowsable"}, {FUNCFLAG_FREPLACEABLE, "replaceable"},
        {FUNCFLAG_FIMMEDIATEBIND, "immediatebind"},
    };
    std::string s;
    for (auto& n : names)
        if (f & n.bit) s += (s.empty() ? "" : ",") + std::string(n.name);
    return s.empty() ? "none" : s;
}

const char* InvokeKind(INVOKEKIND k)
{
    switch (k) {
    case INVOKE_FUNC: return "method";
    case INVOKE_PROPERTYGET: return "propget";
    case INVOKE_PROPERTYPUT: return "propput";
    case INVOKE_PROPERTYPUTREF: return "propputref";
    default: return "?";
    }
}

// Parameter flags are listed in a fixed order (in, out, lcid, retval, optional, default), with
// "none" when none is set.
std::string ParamFlags(USHORT f)
{
    std::string s;
    auto add = [&](const char* n) { s += (s.empty() ? "" : ",") + std::string(n); };
    if (f & PARAMFLAG_FIN) add("in");
    if (f & PARAMFLAG_FOUT) add("out");
    if (f & PARAMFLAG_FLCID) add("lcid");
    if (f & PARAMFLAG_FRETVAL) add("retval");
    if (f & PARAMFLAG_FOPT) add("optional");
    if (f & PARAMFLAG_FHASDEFAULT) add("default");
    return s.empty() ? "none" : s;
}

void DumpFuncs(ITypeInfo* ti, const TYPEATTR* ta, const char* tag)
{
    // A function whose description cannot be read is skipped silently.
    for (UINT i = 0; i < ta->cFuncs; i++) {
        FUNCDESC* fd = nullptr;
        if (FAILED(ti->GetFuncDesc(i, &fd))) continue;
        BSTR names[64] = {};
        UINT got = 0;
        // GetNames returns the function name first, then parameter names. got can be smaller than
        // cParams plus 1.
        ti->GetNames(fd->memid, names, 64, &got);
        BstrOwner help;
        ti->GetDocumentation(fd->memid, nullptr, &help.b, nullptr, nullptr);
        // slot is the vtable byte offset divided by pointer size. On 64-bit an oVft of 56 gives
        // slot 7. For dispinterface members the offset carries no vtable meaning.
        printf("  %s slot=%d id=0x%08lX invkind=%s name=%s flags=%s ret=%s help=%s\n", tag,
               (int)(fd->oVft / (SHORT)sizeof(void*)), (unsigned long)fd->memid, InvokeKind(fd->invkind),
               Narrow(names[0]).c_str(), FuncFlags(fd->wFuncFlags).c_str(),
               TypeName(ti, fd->elemdescFunc.tdesc).c_str(), Quote(Narrow(help.b)).c_str());
        for (SHORT p = 0; p < fd->cParams; p++) {
            const ELEMDESC& ed = fd->lprgelemdescParam[p];
            // A parameter without a returned name prints as "-".
            std::string pname = (UINT)(p + 1) < got ? Narrow(names[p + 1]) : "";
            printf("    PARAM %s type=%s flags=%s\n", pname.empty() ? "-" : pname.c_str(),
                   TypeName(ti, ed.tdesc).c_str(), ParamFlags(ed.paramdesc.wParamFlags).c_str());
        }
        // Only the names actually returned are freed, then the function description is released.
        for (UINT n = 0; n < got; n++) SysFreeString(names[n]);
        ti->ReleaseFuncDesc(fd);
    }
}

void DumpVars(ITypeInfo* ti, const TYPEATTR* ta)
{
    for (UINT i = 0; i < ta->cVars; i++) {
        VARDESC* vd = nullptr;
        if (FAILED(ti->GetVarDesc(i, &vd))) continue;
        BstrOwner name;
        ti->GetDocumentation(vd->memid, &name.b, nullptr, nullptr, nullptr);
        // Constants are printed as 32-bit integers after conversion. All other variables print
        // their instance offset.
        if (vd->varkind == VAR_CONST && vd->lpvarValue) {
            VARIANT v;
            VariantInit(&v);
            VariantChangeType(&v, vd->lpvarValue, 0, VT_I4);
            printf("  CONST %s=%ld type=%s\n", Narrow(name.b).c_str(), (long)V_I4(&v),
                   TypeName(ti, vd->elemdescVar.tdesc).c_str());
        } else {
            printf("  FIELD %s type=%s offset=%lu\n", Narrow(name.b).c_str(),
                   TypeName(ti, vd->elemdescVar.tdesc).c_str(), (unsigned long)vd->oInst);
        }
        ti->ReleaseVarDesc(vd);
    }
}

void DumpImplTypes(ITypeInfo* ti, const TYPEATTR* ta)
{
    for (UINT i = 0; i < ta->cImplTypes; i++) {
        HREFTYPE h;
        INT flags = 0;
        if (FAILED(ti->GetRefTypeOfImplType(i, &h))) continue;
        ti->GetImplTypeFlags(i, &flags);
        std::string f;
        if (flags & IMPLTYPEFLAG_FDEFAULT) f += "default";
        if (flags & IMPLTYPEFLAG_FSOURCE) f += f.empty() ? "source" : ",source";
        if (flags & IMPLTYPEFLAG_FRESTRICTED) f += f.empty() ? "restricted" : ",restricted";
        // On a coclass the implemented types are its interfaces (IMPL). On other kinds they are
        // base types (BASE).
        printf("  %s %s flags=%s\n", ta->typekind == TKIND_COCLASS ? "IMPL" : "BASE", RefName(ti, h).c_str(),
               f.empty() ? "none" : f.c_str());
    }
}

// The vtable half of a dual interface carries the slots; the dispatch half the late-bound view.
void DumpVtableHalf(ITypeInfo* ti)
{
    HREFTYPE h;
    // Index -1 on a dual dispinterface asks for its paired vtable interface. If there is none,
    // nothing is printed.
    if (FAILED(ti->GetRefTypeOfImplType(-1, &h))) return;
    ComOwner<ITypeInfo> vt;
    if (FAILED(ti->GetRefTypeInfo(h, &vt.p))) return;
    TYPEATTR* ta = nullptr;
    if (FAILED(vt->GetTypeAttr(&ta))) return;
    // size converts cbSizeVft from bytes to slots. 56 bytes on 64-bit is 7 slots, which includes
    // inherited ones.
    printf("  VTABLE size=%d funcs=%d flags=%s\n", ta->cbSizeVft / (int)sizeof(void*), ta->cFuncs,
           TypeFlags(ta->wTypeFlags).c_str());
    DumpImplTypes(vt.p, ta);
    // The vtable half's functions print as VFUNC. The caller then prints the dispatch half's
    // functions as FUNC.
    DumpFuncs(vt.p, ta, "VFUNC");
    vt->ReleaseTypeAttr(ta);
}

const char* SysKind(SYSKIND k)
{
    switch (k) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
    default: return "?";
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Exit codes are 2 for bad usage, 1 for a library that cannot be loaded, and 0 after a full
    // dump.
    if (argc != 2) {
        fprintf(stderr, "usage: tlbdump <type library file[\\resource]>\n");
        return 2;
    }
    CoInitialize(nullptr);
    ComOwner<ITypeLib> lib;
    // REGKIND_NONE loads the library without registering it. The argument may name a file or a
    // resource inside a module.
    HRESULT hr = LoadTypeLibEx(argv[1], REGKIND_NONE, &lib.p);
    if (FAILED(hr)) {
        fprintf(stderr, "tlbdump: cannot load %ls: 0x%08lX\n", argv[1], (unsigned long)hr);
        return 1;
    }
    TLIBATTR* la = nullptr;
    lib->GetLibAttr(&la);
    BstrOwner lname, lhelp, lfile;
    DWORD lctx = 0;
    // Index -1 asks for the documentation of the library itself rather than of one of its types.
    lib->GetDocumentation(-1, &lname.b, &lhelp.b, &lctx, &lfile.b);
    UINT count = lib->GetTypeInfoCount();
    printf("LIB name=%s guid=%s version=%u.%u lcid=0x%lX syskind=%s flags=0x%X help=%s helpfile=%s count=%u\n",
           Narrow(lname.b).c_str(), Guid(la->guid).c_str(), la->wMajorVerNum, la->wMinorVerNum,
           (unsigned long)la->lcid, SysKind(la->syskind), la->wLibFlags, Quote(Narrow(lhelp.b)).c_str(),
           Quote(Narrow(lfile.b)).c_str(), count);
    lib->ReleaseTLibAttr(la);

    for (UINT i = 0; i < count; i++) {
        ComOwner<ITypeInfo> ti;
        // A type whose info or attributes cannot be read is skipped, and its index is then missing
        // from the output.
        if (FAILED(lib->GetTypeInfo(i, &ti.p))) continue;
        TYPEATTR* ta = nullptr;
        if (FAILED(ti->GetTypeAttr(&ta))) continue;
        BstrOwner name, help;
        ti->GetDocumentation(MEMBERID_NIL, &name.b, &help.b, nullptr, nullptr);
        printf("TYPE %u %s kind=%s guid=%s flags=%s help=%s\n", i, Narrow(name.b).c_str(), KindName(ta->typekind),
               Guid(ta->guid).c_str(), TypeFlags(ta->wTypeFlags).c_str(), Quote(Narrow(help.b)).c_str());
        DumpImplTypes(ti.p, ta);
        // A plain interface prints its VTABLE line from its own attributes. A dual dispinterface
        // prints it from the paired interface. Other kinds print none.
        if (ta->typekind == TKIND_DISPATCH && (ta->wTypeFlags & TYPEFLAG_FDUAL)) DumpVtableHalf(ti.p);
        else if (ta->typekind == TKIND_INTERFACE)
            printf("  VTABLE size=%d funcs=%d flags=%s\n", ta->cbSizeVft / (int)sizeof(void*), ta->cFuncs,
                   TypeFlags(ta->wTypeFlags).c_str());
        DumpFuncs(ti.p, ta, ta->typekind == TKIND_INTERFACE ? "VFUNC" : "FUNC");
        DumpVars(ti.p, ta);
        ti->ReleaseTypeAttr(ta);
    }
    CoUninitialize();
    return 0;
}
