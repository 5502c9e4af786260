// The "cid" and "norix" URL namespaces: the process-wide factory registered with the internet session.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace knapi {

IClassFactory* SessionFactory();
void FreeCidHandlerList();

} // namespace knapi
