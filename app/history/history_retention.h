#pragma once
// The kit's history store for Qt code: its retention has a case named `forever`, which Qt
// defines as its loop keyword. Include this instead of the store's header, after Qt's.

#include <QtGlobal>

#ifdef forever
#undef forever
#endif

#include "kit/automation/history_store.h"
