// The item level's side of the core's item factory (core/itemfactory.h) for what the account and the
// archives hand out beside the items of their entries.
#include "core/itemfactory.h"
#include "core/account.h"
#include "core/requests.h"
#include "core/sqlbridge.h"
#include "items/addressbooks.h"
#include "items/mailitem.h"
#include "items/messageitem2.h"
#include "items/sqladdress.h"
#include "items/users.h"
#include <new>

namespace knapi {

namespace {

// Hands a new object to an out-parameter with the caller's reference. A null object means the
// nothrow allocation failed.
template <typename Object, typename Interface>
HRESULT HandOut(Object* object, Interface** out)
{
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    *out = object;
    return S_OK;
}

} // namespace

IMessageItem2* MakeTemporaryEntryItem(IDispatch* archive, CAccount* account, const SendRec& record)
{
    // Returns the new item without adding a reference here, or null when memory is short.
    return new (std::nothrow) CMessageItem2Ex(archive, account, record);
}

// Only items whose implementation is CMailItemBase take the walk names.
bool ItemTakesWalkNames(MessageItem* item) { return OwnObject<CMailItemBase>(item) != nullptr; }

void HandWalkNamesToItem(MessageItem* item, const std::shared_ptr<FolderNames>& names)
{
    // Items of any other implementation are left alone.
    if (CMailItemBase* typed = OwnObject<CMailItemBase>(item)) typed->SetWalkNames(names);
}

// An account with no handle or no user id gets no user object. The one returned carries an
// internal reference that ReleaseOwnUser drops.
CUser* MakeOwnUser(CAccount* account)
{
    if (!account->Handle() || QBGetUserID(account->Handle()) == 0) return nullptr;
    CUser* user = new (std::nothrow) CUser(account);
    if (user) user->InternalAddRef();
    return user;
}

void ReleaseOwnUser(CUser*& user)
{
    // The pointer is always cleared, so calling this twice is harmless.
    if (user) user->InternalRelease();
    user = nullptr;
}

// The user must not be null.
const char* UserDisplayText(const CUser* user) { return user->DisplayText(); }

// A copy of the given user, handed out with one reference.
HRESULT MakeUserCopy(const CUser* user, User** out) { return HandOut(new (std::nothrow) CUser(user), out); }

HRESULT MakeLocalAddressBook(CAccount* account, AddressBook** out)
{
    // The address book lists the account's users.
    return HandOut(new (std::nothrow) CLocalAddressBook(account, kUserListUsers), out);
}

HRESULT MakeGroupsAddressBook(CAccount* account, AddressBook** out)
{
    return HandOut(new (std::nothrow) CGroupsAddressBook(account), out);
}

} // namespace knapi
