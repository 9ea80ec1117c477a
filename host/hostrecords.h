// What the test host does with its records of a placed block's variables:
// finding a variable by its name below the block, editing a record as a
// user does (the block hears of each edit), and reading the values back
// with their units for an account of the solve.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/blocksolve.h"
#include "host/flowsheetfile.h"

class ORXEOBlockImpl;

namespace velthost {

class HostDriver;

// The part of a host variable name after the block's name.
std::string BelowBlock(const char* full);
// The host position of the block's variable of that name (case ignored), 0
// when none.
int HostNumberOf(HostDriver& host, ORXEOBlockImpl& block, const std::string& name);
// Fixes the variable as a user does: its value first when one is given,
// then its specification.  False when the block has no such variable.
bool FixInHost(HostDriver& host, ORXEOBlockImpl& block, const Assignment& assignment);
// Gives host variable v the specification code (VAR_SPEC_FREE, ...) as a
// user edit; false when the host has no such record.
bool SpecifyInHost(HostDriver& host, ORXEOBlockImpl& block, int v, int spec);
// The host's record of the value, as a user edit the block hears of.
bool SetValueInHost(HostDriver& host, ORXEOBlockImpl& block, int v, double value);
// The block's variables as the host holds them, named below the block.
void CollectValues(HostDriver& host, ORXEOBlockImpl& block, std::vector<BlockValue>& out);
// The host's saved records back in its lists: each value and its fix, as
// a user edit the block hears of, wherever the block's own differs.  The
// error text, empty on success.
std::string RestoreRecords(HostDriver& host, ORXEOBlockImpl& block, const SavedBlock& saved);
// The block's status text after its post-solve.
const char* StatusOf(ORXEOBlockImpl& block);
// One line a value, names and units aligned; with exact, also each value as
// a line "value NAME HEXFLOAT DECIMAL fixed|free".
void PrintValues(std::FILE* out, const std::vector<BlockValue>& values, bool exact);

}  // namespace velthost
