// The base run-time routines that the rest of the library leans on, in one include.
#pragma once
#include "itemlist.h"
#include "packedtime.h"
#include "textroutines.h"
#include "typedstrings.h"
