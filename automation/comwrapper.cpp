/*
 * Answers automation calls on a model node that may vanish at any time, and walks its parts for a
 * script's loop. A wrapper fetches the node through Object() when a call comes in, records its
 * use-property flag and forwards the call to the node. The enumerators share one base that keeps
 * the cursor and the COM protocol; the derived classes supply the end position, the element and
 * the clone. Results leave as freshly made objects whose first reference passes to the receiver.
 */
#include "automation/comwrapper.h"

#include "automation/dispatchsupport.h"
#include "automation/nodedispatch.h"
#include "automation/setvaluewrapper.h"
#include "model/krvarparamprop.h"

// One value shared by all wrappers, written just before a call is forwarded and not restored
// afterwards. A nested call through another wrapper replaces it, so node code has to read it early
// in its call.
bool KR_COMWrapper::g_bUseProperty = false;

KR_COMWrapper::KR_COMWrapper(KR_Containable* object, bool useProperty)
    : m_object(object), m_useProperty(useProperty) {}

KR_COMWrapper::KR_COMWrapper(const KR_COMWrapper& other)
    : KR_CountedDispatch(other), m_object(other.m_object), m_useProperty(other.m_useProperty) {}

// The reference count stays as it is, because references belong to the holders of this object and
// not to the node it watches.
KR_COMWrapper& KR_COMWrapper::operator=(const KR_COMWrapper& other) {
  m_object = other.m_object;
  m_useProperty = other.m_useProperty;
  return *this;
}

KR_COMWrapper::~KR_COMWrapper() = default;

HRESULT KR_COMWrapper::QueryInterface(REFIID riid, void** ppvObject) {
  // Cleared before the node is tested, so that a refused query still leaves a null pointer, as COM
  // requires.
  if (ppvObject != nullptr) *ppvObject = nullptr;
  if (Object() == nullptr) return E_NOINTERFACE;
  return KR_CountedDispatch::QueryInterface(riid, ppvObject);
}

void KR_COMWrapper::RemoveDependenceOn(KR_Containable* object) {
  // The comparison keeps a notice about some other node from clearing this watch.
  if (object == m_object.Get()) m_object.Set(nullptr);
}

HRESULT KR_COMWrapper::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  KR_Containable* node = Object();
  if (node == nullptr) return E_NOTIMPL;
  g_bUseProperty = m_useProperty;
  return velt::automation::GuardedCall([&] { return node->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId); });
}

HRESULT KR_COMWrapper::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  KR_Containable* node = Object();
  if (node == nullptr) return E_NOTIMPL;
  g_bUseProperty = m_useProperty;
  return velt::automation::NodeDispatchCall([&] {
    return node->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  });
}

// --- node enumerators -----------------------------------------------------------

KR_COMNodeEnumerator::KR_COMNodeEnumerator(KR_Containable* object, bool useProperty, uint32_t start, uint32_t cursor)
    : KR_COMWrapper(object, useProperty), m_start(start), m_cursor(cursor) {}

HRESULT KR_COMNodeEnumerator::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (Object() == nullptr) return E_NOINTERFACE;
  // The object has two interface bases, so IUnknown is answered here with the IEnumVARIANT
  // pointer; the same address each time is what COM identity relies on.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumVARIANT)) {
    *ppvObject = static_cast<IEnumVARIANT*>(this);
    AddRef();
    return S_OK;
  }
  return KR_COMWrapper::QueryInterface(riid, ppvObject);
}

// Both interface bases declare the counting methods. These overrides lead them to one count, so a
// reference taken through one pointer can be released through the other.
ULONG KR_COMNodeEnumerator::AddRef() { return KR_CountedDispatch::AddRef(); }
ULONG KR_COMNodeEnumerator::Release() { return KR_CountedDispatch::Release(); }

HRESULT KR_COMNodeEnumerator::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT KR_COMNodeEnumerator::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

HRESULT KR_COMNodeEnumerator::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  if (celt == 0 || rgVar == nullptr) return E_INVALIDARG;
  KR_Containable* node = Object();
  if (node == nullptr) return E_NOTIMPL;
  return velt::automation::FillEnumeration(celt, rgVar, pCeltFetched, [&](VARIANT* out) {
    // A destroyed node ends the walk as well as a shrunk one.
    KR_Containable* live = Object();
    // The end is read before the element, and the cursor moves after the element is written. With
    // the cursor at 3 of 5, a loop body that removes three children makes the end 2, and the next
    // step stops.
    if (live == nullptr || m_cursor >= End(*live) || !Element(*live, m_cursor, out)) return false;
    ++m_cursor;
    return true;
  });
}

HRESULT KR_COMNodeEnumerator::Skip(ULONG celt) {
  KR_Containable* node = Object();
  // With the node gone the end equals the cursor, which leaves nothing to skip.
  return velt::automation::SkipCursor(m_cursor, node != nullptr ? End(*node) : m_cursor, celt);
}

HRESULT KR_COMNodeEnumerator::Reset() {
  // The start is 0 for children and set elements, but 1 for numbered properties.
  m_cursor = m_start;
  return S_OK;
}

HRESULT KR_COMNodeEnumerator::Clone(IEnumVARIANT** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  // The clone continues from the current cursor, yet its own Reset returns to the normal start and
  // not to the point of cloning.
  KR_COMNodeEnumerator* copy = MakeClone();
  if (copy == nullptr) return E_OUTOFMEMORY;
  *ppEnum = copy;
  return S_OK;
}

uint32_t KR_COMContainerWrapper::End(KR_Containable& node) const {
  const int count = node.ContainedObjects();
  // A negative count cast to unsigned would become a huge end position, so it counts as empty.
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

bool KR_COMContainerWrapper::Element(KR_Containable& node, uint32_t cursor, VARIANT* out) const {
  velt::automation::WrapperResult(out, node.ContainedObject(static_cast<int>(cursor)));
  return true;
}

KR_COMNodeEnumerator* KR_COMContainerWrapper::MakeClone() const {
  return new KR_COMContainerWrapper(Object(), Cursor());
}

KR_COMNodeEnumerator* KR_COMArrayWrapper::MakeClone() const { return new KR_COMArrayWrapper(Object(), Cursor()); }

namespace {

const TQValue* SetValueOf(KR_Containable& node) {
  auto* holder = dynamic_cast<KR_VarParamProp*>(&node);
  return holder != nullptr ? holder->GetCurrentValue()->TQSet() : nullptr;
}

}  // namespace

uint32_t KR_COMSetArrayWrapper::End(KR_Containable& node) const {
  const TQValue* set = SetValueOf(node);
  if (set != nullptr) return set->SetSize();
  return dynamic_cast<KR_VarParamProp*>(&node) != nullptr ? 1 : 0;  // a value that is no set is one element
}

bool KR_COMSetArrayWrapper::Element(KR_Containable& node, uint32_t cursor, VARIANT* out) const {
  auto* holder = dynamic_cast<KR_VarParamProp*>(&node);
  if (holder == nullptr) return false;
  const uint16_t type = holder->ValueType();
  const bool integers = type == TQValue::kIntegerSet || type == TQValue::kUnorderedIntSet;
  const bool strings = type == TQValue::kStringSet || type == TQValue::kUnorderedStringSet;
  const TQValue* set = SetValueOf(node);
  // Elements come from integer and string sets; for another value type the walk ends without one.
  if ((!integers && !strings) || set == nullptr || cursor >= set->SetSize()) return false;
  velt::automation::SetElementToVariant(*set, cursor, out);
  return true;
}

KR_COMNodeEnumerator* KR_COMSetArrayWrapper::MakeClone() const {
  return new KR_COMSetArrayWrapper(Object(), Cursor());
}

namespace {

uint32_t DescriptionId(KR_Containable* node) {
  int id = 0;
  // The id stays 0 when there is no node or no such property. The end is then 0 + 1 = 1, equal to
  // the starting cursor, and the walk is empty.
  if (node != nullptr) node->PropertyNameToId("Description", id);
  return id > 0 ? static_cast<uint32_t>(id) : 0;
}

}  // namespace

KR_COMVarParamPropEnum::KR_COMVarParamPropEnum(KR_Containable* object)
    : KR_COMVarParamPropEnum(object, 1, DescriptionId(object)) {}

bool KR_COMVarParamPropEnum::Element(KR_Containable& node, uint32_t cursor, VARIANT* out) const {
  VariantInit(out);
  out->vt = VT_DISPATCH;
  out->pdispVal = new KR_COMWrapper(node.FindPropertyById(static_cast<int>(cursor)), true);
  return true;
}

KR_COMNodeEnumerator* KR_COMVarParamPropEnum::MakeClone() const {
  // The last id is handed on, so the clone covers the same range without another lookup.
  return new KR_COMVarParamPropEnum(Object(), Cursor(), m_lastId);
}

namespace velt::automation {

void WrapperResult(VARIANT* result, KR_Containable* node) {
  // VariantInit does not free earlier contents, so the caller must pass a result that owns
  // nothing, and it must not be null.
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = new KR_COMWrapper(node, false);
}

void EnumeratorResult(VARIANT* result, IEnumVARIANT* items) {
  VariantInit(result);
  result->vt = VT_UNKNOWN;
  // No AddRef here: the caller's reference moves into the result, and clearing the VARIANT
  // releases it.
  result->punkVal = items;
}

}  // namespace velt::automation
