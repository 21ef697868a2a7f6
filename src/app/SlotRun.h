#pragma once
// The run's slot work lives in update/SlotRun.h; this name stays for the options table, which
// takes kMaxJobs from it.
#include "update/SlotRun.h"
