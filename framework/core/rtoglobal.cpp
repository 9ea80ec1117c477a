/*
 * Finds structure blocks by name and links their users, upper-cases text in place, and holds one
 * process-wide Hessian flag.
 */
#include "framework/core/rtoglobal.h"

#include "framework/core/orxeoblock.h"
#include "framework/core/rtoconfig.h"

namespace {

bool g_useHessians = false;

}  // namespace

bool locate_global_structure_by_name(const char* name, const char* typeName, RTOCfg* cfg, ORXEOBlock*& found,
                                     ORXEOBlock* user, bool& created) {
  // Both outputs are cleared before any check, so a refused lookup cannot leave an old pointer
  // with the caller.
  found = nullptr;
  created = false;
  if (cfg == nullptr || name == nullptr || *name == '\0') return false;
  ORXEOBlock* block = cfg->find_block(name);
  // A block cannot be its own structure.
  if (block == nullptr || block == user || !block->IsGlobalStructureOfType(typeName)) return false;
  found = block;
  // Linking comes after every check, so a refusal leaves no link behind; a null user finds the
  // block without linking.
  if (user != nullptr) block->LinkUser(user, true);
  return true;
}

void stred_upper_case(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

bool rto_inq_use_hessian_parameter() { return g_useHessians; }
void rto_set_use_hessian_parameter(bool on) { g_useHessians = on; }
