// The library's exported C entry points: the five a host framework loads a
// block-factory library through, and the veltexp_* functions that create
// and drive blocks without the factory.  A block is passed as void*: the
// framework block (what veltexp_init answers) or its ORXEOBlock (what the
// factory, veltexp_init_customreaction and veltexp_velteoblk answer).
#pragma once

#include "foundation/veltexp_api.h"

struct rtopipe;
class ORXFactoryLib;
class ORXEOBlock;
class rtproc_table_t;

namespace velt {

// What the host told the library through the exported entry points.
struct HostEntryState {
  bool entryPointUsed = false;
  int hostVersion = 0;
  void* hostInformation = nullptr;
};
HostEntryState HostEntry();

}  // namespace velt

extern "C" {

VELTEXP_API const char* KR_RunMode();
VELTEXP_API const char* orxdll_identity();
VELTEXP_API int orxdll_interface(int i, const char** name, int* major, int* minor);
VELTEXP_API int orxdll_version(const char* name, int* major, int* minor);
VELTEXP_API int orxdll_init(rtopipe* pipe, ORXFactoryLib* library, void* unused1, void* unused2,
                            rtproc_table_t* commands);
VELTEXP_API int orxdll_unload(rtopipe* pipe, ORXFactoryLib* library);

VELTEXP_API int veltexp_init(const char* blockName, const char* dir, const char* model, int diagLevel, void** out);
VELTEXP_API ORXEOBlock* veltexp_init_customreaction(const char* blockName, const char* dir, const char* model,
                                                   int diagLevel);
VELTEXP_API int veltexp_velteoblk(void* block, const char* name, void** out);
VELTEXP_API int veltexp_destroy(void* block);
VELTEXP_API int veltexp_reset(void* block, const char* name, int categories, int mode);
VELTEXP_API int veltexp_reset2(void* block, const char* name, int categories, int mode, bool userAssignments);
VELTEXP_API int veltexp_reconcile(void* block, const char* name, int mode);
VELTEXP_API int veltexp_rename(void* block, const char* oldName, const char* newName);
VELTEXP_API int veltexp_runvbscript(void* block, const char* name, const char* path);
VELTEXP_API int veltexp_HasGlobalData(void* block, bool* out);
VELTEXP_API int veltexp_PauseBatchSep(void* block);
VELTEXP_API int veltexp_ResumeBatchSep(void* block);
VELTEXP_API const wchar_t* veltexp_ast_libraries(void* block);
VELTEXP_API const wchar_t* veltexp_ast_type_name(void* block, int i);
VELTEXP_API const wchar_t* veltexp_ast_type_text(void* block, const wchar_t* typeName);
VELTEXP_API int veltexp_ast_types(void* block);
VELTEXP_API int veltexp_setdiaglevel(void* block, int level);
VELTEXP_API int veltexp_setdiaglevelforfac(int level);
VELTEXP_API int veltexp_set_extra_info_for_factory(void* info, int level);
VELTEXP_API int veltexp_set_parent_path(const char* path);
VELTEXP_API int veltexp_setcorvaneversion(int version);

}  // extern "C"

namespace velt {
// The parent path set through veltexp_set_parent_path, or null while none
// is set.
const char* EntryParentPath();
}  // namespace velt
