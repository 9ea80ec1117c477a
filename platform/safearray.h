// SAFEARRAY: a self-describing array of one Automation element type with up
// to 65535 dimensions.  Bounds are kept in creation order: rgsabound[k] is
// dimension k + 1, and an index vector lists one index per dimension in the
// same order.  The first dimension varies fastest in memory, as script
// arrays expect, so redimensioning the last dimension keeps every element.
#pragma once

#include "platform/comtypes.h"

struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
using SAFEARRAYBOUND = tagSAFEARRAYBOUND;

struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries follow in the same block
};
using SAFEARRAY = tagSAFEARRAY;

// fFeatures bits.
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

extern "C" {
// Element types: the integer kinds, VT_R4, VT_R8, VT_BOOL, VT_ERROR, VT_BSTR,
// VT_DISPATCH, VT_UNKNOWN and VT_VARIANT.  Null when the type is not one of
// them, no dimension is given, or the element count overflows.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements (texts, references, VARIANTs) and the array;
// DISP_E_ARRAYISLOCKED while it is locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// New bounds for the last dimension; elements beyond it are freed, new ones
// start empty.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);

UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// nDim counts from 1; DISP_E_BADINDEX outside 1 to cDims.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// Element access by an index vector of cDims entries; an index outside its
// bounds answers DISP_E_BADINDEX.  Put copies the element (a BSTR given as
// the BSTR itself, an interface as the pointer, a VARIANT by address); Get
// hands out a copy the caller owns (a VARIANT output is treated as empty).
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);

HRESULT SafeArrayLock(SAFEARRAY* psa);
// E_UNEXPECTED when the array is not locked.
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Lock and hand out the element block; Unaccess undoes one access.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
}
