/*
 * Copies duplicate the flag and the whole item vector, so changing one profile leaves the other
 * alone.
 */
#include "framework/utils/varprofile.h"

VarProfile::VarProfile() = default;
VarProfile::VarProfile(const VarProfile& other) = default;
VarProfile& VarProfile::operator=(const VarProfile& other) = default;
VarProfile::~VarProfile() = default;

bool VarProfile::Active() const { return active_; }
void VarProfile::SetActive(bool active) { active_ = active; }
