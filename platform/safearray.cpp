/*
 * Builds arrays of automation values with one or more dimensions and manages what their elements
 * own. One allocation carries the element type, the descriptor and its bounds; a second, pvData,
 * holds the elements. The element type decides how an element is copied, stored and freed: strings
 * are duplicated, interfaces are reference counted, VARIANTs go through their own calls and other
 * types move as bytes. Indexed access checks the bounds and turns the indices into one flat
 * offset. A nonzero lock count blocks destroying and resizing, so a successful lock or data access
 * must be undone first.
 */
#include "platform/safearray.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/automation.h"
#include "platform/variantkinds.h"

using velt::platform::detail::ElementSize;

namespace {

// The element type lives in a small block just before the descriptor, so the
// descriptor keeps its usual layout.
struct alignas(16) Prefix {
  VARTYPE vt;
};
constexpr size_t kBoundsOffset = offsetof(SAFEARRAY, rgsabound);
constexpr ULONG kMaxLocks = 0xFFFF;

// Bound k by pointer arithmetic: the bounds run past the one declared slot.
SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) { return reinterpret_cast<SAFEARRAYBOUND*>(reinterpret_cast<char*>(psa) + kBoundsOffset); }
const SAFEARRAYBOUND* Bounds(const SAFEARRAY* psa) {
  return reinterpret_cast<const SAFEARRAYBOUND*>(reinterpret_cast<const char*>(psa) + kBoundsOffset);
}

// Valid only for descriptors made by AllocateDescriptor: one built elsewhere has no Prefix in
// front of it, and this would read foreign memory.
Prefix* PrefixOf(SAFEARRAY* psa) { return reinterpret_cast<Prefix*>(reinterpret_cast<char*>(psa) - sizeof(Prefix)); }
VARTYPE ElementType(SAFEARRAY* psa) { return PrefixOf(psa)->vt; }

// These flags describe the array to its users; the functions here choose their handling by the
// type in Prefix.
USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// Both ends of a dimension (upper = lower + count - 1) must be LONG values.
bool BoundFits(const SAFEARRAYBOUND& bound) {
  // The sum is done in 64 bits so it cannot wrap. Lower 5 with count 0 gives upper 4 and is
  // accepted; the smallest LONG with count 0 is refused, because its upper end would lie below the
  // range.
  const int64_t lower = bound.lLbound;
  const int64_t upper = lower + static_cast<int64_t>(bound.cElements) - 1;
  return upper <= std::numeric_limits<LONG>::max() && upper >= static_cast<int64_t>(std::numeric_limits<LONG>::min());
}

// Number of elements, or false when it overflows what can be allocated.
bool ElementCount(const SAFEARRAYBOUND* bounds, UINT dims, size_t elementSize, size_t* count) {
  size_t total = 1;
  for (UINT k = 0; k < dims; ++k) {
    const size_t n = bounds[k].cElements;
    // Dividing tests for overflow before the multiplication happens. An empty dimension makes the
    // total 0, which is a valid result.
    if (n != 0 && total > std::numeric_limits<size_t>::max() / n) return false;
    total *= n;
  }
  // Keeps the size in bytes within ptrdiff_t, so pointer arithmetic over the elements stays
  // representable.
  if (total != 0 && elementSize > std::numeric_limits<ptrdiff_t>::max() / total) return false;
  *count = total;
  return true;
}

// Needs no overflow check, because creation and redimensioning passed this shape through the
// checked form above.
size_t ElementCount(const SAFEARRAY* psa) {
  size_t total = 1;
  for (UINT k = 0; k < psa->cDims; ++k) total *= Bounds(psa)[k].cElements;
  return total;
}

char* ElementAt(SAFEARRAY* psa, size_t index) { return static_cast<char*>(psa->pvData) + index * psa->cbElements; }

// Frees the half-open range from..to by flat index. Strings and interface slots are set to null
// afterwards, so freeing them again does nothing.
void FreeElements(SAFEARRAY* psa, size_t from, size_t to) {
  if (!psa->pvData) return;
  const VARTYPE vt = ElementType(psa);
  for (size_t i = from; i < to; ++i) {
    char* slot = ElementAt(psa, i);
    switch (vt) {
      case VT_BSTR: {
        BSTR* text = reinterpret_cast<BSTR*>(slot);
        SysFreeString(*text);
        *text = nullptr;
        break;
      }
      case VT_DISPATCH:
      case VT_UNKNOWN: {
        IUnknown** object = reinterpret_cast<IUnknown**>(slot);
        if (*object) (*object)->Release();
        *object = nullptr;
        break;
      }
      case VT_VARIANT:
        VariantClear(reinterpret_cast<VARIANT*>(slot));
        break;
      default:
        return;  // plain values own nothing
    }
  }
}

// Copies one element from `from` (an element of an array of type vt) into
// `to`, which the caller treats as holding nothing yet.
HRESULT CopyElement(VARTYPE vt, const void* from, void* to, size_t size) {
  switch (vt) {
    case VT_BSTR: {
      const BSTR text = *static_cast<const BSTR*>(from);
      BSTR copy = nullptr;
      // A null text is copied as null, not treated as a failure. Copying by length keeps NUL
      // characters inside the text.
      if (text && !(copy = SysAllocStringLen(text, SysStringLen(text)))) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* object = *static_cast<IUnknown* const*>(from);
      if (object) object->AddRef();
      *static_cast<IUnknown**>(to) = object;
      return S_OK;
    }
    case VT_VARIANT: {
      VARIANT* target = static_cast<VARIANT*>(to);
      // VariantCopy first clears its target, so leftover bytes there would be taken for a value to
      // release.
      VariantInit(target);
      return VariantCopy(target, static_cast<const VARIANT*>(from));
    }
    default:
      std::memcpy(to, from, size);
      return S_OK;
  }
}

SAFEARRAY* AllocateDescriptor(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  // kBoundsOffset is the size of the descriptor up to its bounds, so the block has room for
  // exactly dims of them. Zeroed memory also starts the array unlocked and without data.
  auto* block = static_cast<char*>(std::calloc(1, sizeof(Prefix) + kBoundsOffset + dims * sizeof(SAFEARRAYBOUND)));
  if (!block) return nullptr;
  reinterpret_cast<Prefix*>(block)->vt = vt;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + sizeof(Prefix));
  psa->cDims = static_cast<USHORT>(dims);
  psa->fFeatures = FeaturesFor(vt);
  psa->cbElements = static_cast<ULONG>(ElementSize(vt));
  std::memcpy(Bounds(psa), bounds, dims * sizeof(SAFEARRAYBOUND));
  return psa;
}

// The allocation begins at the Prefix, so that address must be freed, not the descriptor's.
void FreeDescriptor(SAFEARRAY* psa) { std::free(PrefixOf(psa)); }

// Column-major, as script arrays are laid out: the first index varies fastest.
HRESULT Offset(SAFEARRAY* psa, const LONG* indices, size_t* offset) {
  // With bounds 1..3 and 1..4, indices (2, 3) become 1 and 2 relative to the lower bounds; the
  // strides are 1 and 3, so the offset is 1 + 2 * 3 = 7. An empty dimension refuses every index.
  size_t position = 0;
  size_t stride = 1;
  for (UINT k = 0; k < psa->cDims; ++k) {
    const SAFEARRAYBOUND& bound = Bounds(psa)[k];
    const int64_t relative = static_cast<int64_t>(indices[k]) - bound.lLbound;
    if (relative < 0 || relative >= static_cast<int64_t>(bound.cElements)) return DISP_E_BADINDEX;
    position += static_cast<size_t>(relative) * stride;
    stride *= bound.cElements;
  }
  *offset = position;
  return S_OK;
}

HRESULT LocateElement(SAFEARRAY* psa, const LONG* indices, char** slot) {
  if (!psa || !indices) return E_INVALIDARG;
  size_t offset = 0;
  const HRESULT hr = Offset(psa, indices, &offset);
  if (FAILED(hr)) return hr;
  if (!psa->pvData) return E_UNEXPECTED;  // its data was destroyed
  *slot = ElementAt(psa, offset);
  return S_OK;
}

}  // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  const size_t size = ElementSize(vt);
  // ElementSize answering 0 marks a type that cannot be stored. The dimension limit keeps the
  // later cast to USHORT from cutting the number.
  if (size == 0 || cDims == 0 || cDims > std::numeric_limits<USHORT>::max() || !rgsabound) return nullptr;
  for (UINT k = 0; k < cDims; ++k) {
    if (!BoundFits(rgsabound[k])) return nullptr;
  }
  size_t count = 0;
  if (!ElementCount(rgsabound, cDims, size, &count)) return nullptr;

  SAFEARRAY* psa = AllocateDescriptor(vt, cDims, rgsabound);
  if (!psa) return nullptr;
  if (count != 0) {
    psa->pvData = std::calloc(count, size);  // zero bytes are empty VARIANTs and null texts
    if (!psa->pvData) {
      FreeDescriptor(psa);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  // The initializer lists the count first, then the lower bound, the reverse of the parameters.
  const SAFEARRAYBOUND bound = {cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

// The descriptor and its bounds survive, so SafeArrayRedim can give the array new storage. A
// second call finds pvData null and does nothing.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  FreeElements(psa, 0, ElementCount(psa));
  std::free(psa->pvData);
  psa->pvData = nullptr;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // A locked array is refused here before anything is freed, and it stays usable.
  const HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  FreeDescriptor(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  const VARTYPE vt = ElementType(psa);
  // The copy is a new array with no locks, even when the source is locked.
  SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, Bounds(psa));
  if (!copy) return E_OUTOFMEMORY;
  if (psa->pvData) {
    const size_t count = ElementCount(psa);
    for (size_t i = 0; i < count; ++i) {
      const HRESULT hr = CopyElement(vt, ElementAt(psa, i), ElementAt(copy, i), psa->cbElements);
      if (FAILED(hr)) {
        // Slots not yet reached are still zero, so destroying the whole copy releases just what
        // was copied.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  } else {
    // The source has bounds but no data, so the copy gives up its fresh storage to match.
    std::free(copy->pvData);
    copy->pvData = nullptr;
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (!BoundFits(*psaboundNew)) return E_INVALIDARG;
  // Only the last dimension can change. Its index varies slowest, so kept elements need no moving:
  // in a 2 by 3 array grown to 2 by 5, element (1, 2) stays at offset 1 + 2 * 2 = 5.
  SAFEARRAYBOUND* last = &Bounds(psa)[psa->cDims - 1];
  const SAFEARRAYBOUND old = *last;
  // After SafeArrayDestroyData there are no elements to keep.
  const size_t oldCount = psa->pvData ? ElementCount(psa) : 0;
  *last = *psaboundNew;
  size_t newCount = 0;
  if (!ElementCount(Bounds(psa), psa->cDims, psa->cbElements, &newCount)) {
    *last = old;
    return E_OUTOFMEMORY;
  }
  if (newCount < oldCount) {
    *last = old;  // free with the old shape, then shrink
    FreeElements(psa, newCount, oldCount);
    *last = *psaboundNew;
  }
  // Handled apart because the result of realloc with size zero varies between libraries.
  if (newCount == 0) {
    std::free(psa->pvData);
    psa->pvData = nullptr;
    return S_OK;
  }
  // With no data yet, realloc receives null and allocates a new block.
  void* data = std::realloc(psa->pvData, newCount * psa->cbElements);
  if (!data) {
    if (newCount < oldCount) return S_OK;  // the old, larger block still serves
    *last = old;
    return E_OUTOFMEMORY;
  }
  psa->pvData = data;
  // realloc does not clear the added part, and stray bytes there would later be freed as strings
  // or objects.
  if (newCount > oldCount) std::memset(ElementAt(psa, oldCount), 0, (newCount - oldCount) * psa->cbElements);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = ElementType(psa);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  // Dimensions are numbered from 1, hence the - 1 when indexing the bounds.
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bounds(psa)[nDim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // An empty dimension reports an upper bound one below the lower: lower 0 and count 0 give -1, so
  // a loop from lower to upper does not run.
  const SAFEARRAYBOUND& bound = Bounds(psa)[nDim - 1];
  // Creation and redimensioning keep this within LONG.
  *plUbound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
  return S_OK;
}

// Hands out the address inside the array without locking it, so the pointer lasts only until the
// array is resized or its data destroyed.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
  if (!ppvData) return E_INVALIDARG;
  char* slot = nullptr;
  const HRESULT hr = LocateElement(psa, rgIndices, &slot);
  if (FAILED(hr)) return hr;
  *ppvData = slot;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  char* slot = nullptr;
  HRESULT hr = LocateElement(psa, rgIndices, &slot);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = ElementType(psa);
  switch (vt) {
    case VT_BSTR: {
      // For strings and interfaces pv is the BSTR or object pointer itself, and null is allowed;
      // for other types it points to the value and must not be null.
      const BSTR text = static_cast<BSTR>(pv);
      BSTR copy = nullptr;
      // Copied before the old text is freed, so a failed allocation leaves the element unchanged
      // and storing an element's own text back works.
      if (text && !(copy = SysAllocStringLen(text, SysStringLen(text)))) return E_OUTOFMEMORY;
      SysFreeString(*reinterpret_cast<BSTR*>(slot));
      *reinterpret_cast<BSTR*>(slot) = copy;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      auto* object = static_cast<IUnknown*>(pv);
      // AddRef comes before Release so that storing the object already held cannot destroy it.
      if (object) object->AddRef();
      IUnknown*& held = *reinterpret_cast<IUnknown**>(slot);
      if (held) held->Release();
      held = object;
      return S_OK;
    }
    case VT_VARIANT:
      if (!pv) return E_INVALIDARG;
      return VariantCopy(reinterpret_cast<VARIANT*>(slot), static_cast<const VARIANT*>(pv));
    default:
      if (!pv) return E_INVALIDARG;
      std::memcpy(slot, pv, psa->cbElements);
      return hr;
  }
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!pv) return E_INVALIDARG;
  char* slot = nullptr;
  const HRESULT hr = LocateElement(psa, rgIndices, &slot);
  if (FAILED(hr)) return hr;
  // The caller owns the copy and must release it. Whatever pv held before is overwritten, not
  // freed.
  return CopyElement(ElementType(psa), slot, pv, psa->cbElements);
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // The lock stays held after success until SafeArrayUnaccessData. The pointer handed out is null
  // for an array without elements.
  const HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

}  // extern "C"
