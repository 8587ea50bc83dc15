// The package copies between the block and a process's package, made under
// the lock the caller holds.
#pragma once

#include "channel/package.h"
#include "channel/shared_layout.h"

// Reads the stored length once (a writer outside the lock cannot make it
// run past either buffer) and refuses, copying nothing, one above 128;
// copies element 1 + 3 elements and a 0 after them.
bool CopyPackageOut(const ChannelBlock& block, DataPackage& buffer);
// Takes a checked length: element 1 + 3 elements and a 0 after them.
void CopyPackageIn(ChannelBlock& block, const DataPackage& package);
