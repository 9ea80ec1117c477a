/*
 * Shared groundwork for objects that scripts drive through IDispatch: reference counts, interface
 * lookup, name resolution, argument reading, result writing and error reports. Arguments are
 * reached through DispArgs, which turns a script's left-to-right position into the reversed slot
 * of DISPPARAMS; GetDispArgument then copies or converts what it finds there. The Write functions
 * overwrite a result slot without freeing what it held. Failures end in ReportDispatchError, which
 * fills an EXCEPINFO either from one message buffer shared by all callers or from the status
 * table.
 */
#include "automation/dispatchsupport.h"

#include <array>
#include <cstdio>

#include "automation/valueconversion.h"
#include "foundation/casefold.h"
#include "platform/text.h"

HRESULT KR_DispatchBase::GetTypeInfoCount(UINT* pctinfo) {
  // A count of zero tells the client there is no type information to ask for, so it has to bind by
  // name through GetIDsOfNames.
  if (pctinfo != nullptr) *pctinfo = 0;
  return S_OK;
}

HRESULT KR_DispatchBase::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT KR_CountedDispatch::QueryInterface(REFIID riid, void** ppvObject) {
  return velt::automation::AnswerDispatch(this, riid, ppvObject);
}

ULONG KR_CountedDispatch::AddRef() { return ++m_refs; }

ULONG KR_CountedDispatch::Release() {
  // The new count is kept in a local because m_refs is gone once the object has deleted itself.
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT KR_CountedEnumerator::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumVARIANT)) return E_NOINTERFACE;
  *ppvObject = static_cast<IEnumVARIANT*>(this);
  AddRef();
  return S_OK;
}

ULONG KR_CountedEnumerator::AddRef() { return ++m_refs; }

ULONG KR_CountedEnumerator::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

namespace velt::automation {

HRESULT AnswerDispatch(IDispatch* self, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
  *ppvObject = self;
  // The added reference belongs to the caller, who has to release it.
  self->AddRef();
  return S_OK;
}

bool FirstName(LPOLESTR* names, UINT count, std::string& out) {
  if (names == nullptr || count == 0 || names[0] == nullptr) return false;
  // The only allocation of most name lookups: an exhausted heap answers as
  // a call without a name instead of throwing out of GetIDsOfNames.
  try {
    out = platform::ToUtf8(names[0]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool FindMemberIn(const NamedMember* table, size_t count, const std::string& name, DISPID& id) {
  // The first matching row wins, and `id` keeps its old value when nothing matches.
  for (size_t i = 0; i < count; ++i) {
    if (EqualFolded(name.c_str(), table[i].name)) {
      id = table[i].id;
      return true;
    }
  }
  return false;
}

void WriteText(VARIANT* result, const char* text) {
  // VariantInit only marks the slot empty and frees nothing, so a slot that still owns a string or
  // object must be cleared by its owner beforehand.
  VariantInit(result);
  result->vt = VT_BSTR;
  // A null BSTR is a valid empty string in Automation, so null text still gives a well-formed
  // VT_BSTR.
  result->bstrVal = text != nullptr ? platform::AllocBstrFromUtf8(text) : nullptr;
}

void WriteBool(VARIANT* result, bool value) {
  VariantInit(result);
  result->vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1: with all bits set, a script's bitwise Not turns it into 0.
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void WriteInt(VARIANT* result, int value) {
  VariantInit(result);
  result->vt = VT_I4;
  result->lVal = value;
}

void WriteReal(VARIANT* result, double value) {
  VariantInit(result);
  result->vt = VT_R8;
  result->dblVal = value;
}

bool ReadStringArgument(const VARIANT* arg, std::string& text) {
  int kind = 0;
  // The kind is tested before the conversion, so a number is refused here rather than turned into
  // its text.
  return arg != nullptr && SUCCEEDED(VariantKind(arg, &kind)) && kind == 3 && SUCCEEDED(VariantToString(arg, text));
}

std::string UpperAscii(std::string text) {
  // Works on its own by-value copy. For example 'b' (98) becomes 98 - 97 + 65 = 66, 'B'; bytes
  // outside a-z, including those of multi-byte characters, stay as they are.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

unsigned DispArgs::IndexCount() const {
  if (m_params == nullptr || m_params->rgvarg == nullptr) return 0;
  // The counts are unsigned, so the comparison keeps the subtraction from wrapping: 3 arguments
  // with 1 named give 2, while 1 argument with 2 named gives 0.
  return m_params->cNamedArgs >= m_params->cArgs ? 0 : m_params->cArgs - m_params->cNamedArgs;
}

// Automation stores arguments last to first: with cArgs 3, position 0 is slot 2 and position 1 is
// slot 1. Nothing is checked here, so `position` must already have passed Index.
unsigned DispArgs::Slot(unsigned position) const { return m_params->cArgs - position - 1; }

const VARIANT* DispArgs::Index(unsigned position) const {
  if (position >= IndexCount()) return nullptr;
  return &m_params->rgvarg[Slot(position)];
}

const VARIANT* DispArgs::PutValue() const {
  // Named arguments are not looked at, so the caller must know the call is a put; in a plain call
  // with one argument, slot 0 is that index argument.
  if (m_params == nullptr || m_params->rgvarg == nullptr || m_params->cArgs == 0) return nullptr;
  return &m_params->rgvarg[0];
}

HRESULT GetDispArgument(const DISPPARAMS* params, unsigned position, VARTYPE type, VARIANT* out, UINT* argErr) {
  if (out == nullptr) return E_POINTER;
  VariantInit(out);
  const DispArgs args(params);
  const VARIANT* arg = args.Index(position);
  if (arg == nullptr) return DISP_E_PARAMNOTFOUND;
  // Masking VT_BYREF lets a reference to the wanted type count as that type: VT_BYREF | VT_I4
  // asked for as VT_I4 is copied through the pointer. Either way `out` receives a value of its
  // own, which the caller clears.
  const HRESULT hr = (arg->vt & ~VT_BYREF) == type ? VariantCopyInd(out, arg) : VariantChangeType(out, arg, 0, type);
  // The slot is reported, not the script's position: a bad first argument out of three is reported
  // as 2.
  if (FAILED(hr) && argErr != nullptr) *argErr = args.Slot(position);
  return hr;
}

HRESULT GetDispatchProperty(IDispatch* object, DISPID id, VARIANT* out) {
  if (object == nullptr || out == nullptr) return E_POINTER;
  VariantInit(out);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Both flags are sent because the caller need not know whether the member is a method or a
  // property. No EXCEPINFO is passed, so only the HRESULT tells of a failure.
  return object->Invoke(id, IID_NULL, 0x800, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}

namespace {

struct StatusText {
  HRESULT code;
  const char* text;
};

// The system texts of the codes this library answers.
constexpr std::array kStatusTexts{
    StatusText{S_OK, "The operation completed successfully."},
    StatusText{E_FAIL, "Unspecified error"},
    StatusText{E_NOTIMPL, "Not implemented"},
    StatusText{E_INVALIDARG, "The parameter is incorrect."},
    StatusText{E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    StatusText{E_NOINTERFACE, "No such interface supported"},
    StatusText{E_POINTER, "Invalid pointer"},
    StatusText{E_UNEXPECTED, "Catastrophic failure"},
    StatusText{DISP_E_MEMBERNOTFOUND, "Member not found."},
    StatusText{DISP_E_PARAMNOTFOUND, "Parameter not found."},
    StatusText{DISP_E_TYPEMISMATCH, "Type mismatch."},
    StatusText{DISP_E_UNKNOWNNAME, "Unknown name."},
    StatusText{DISP_E_BADVARTYPE, "Bad variable type."},
    StatusText{DISP_E_EXCEPTION, "Exception occurred."},
    StatusText{DISP_E_OVERFLOW, "Out of present range."},
    StatusText{DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
};

// The reporter's message buffer: messages longer than it are cut at its end.
std::array<char, 1024> g_messageBuffer{};

}  // namespace

HRESULT GetStatusMessageText(HRESULT code, std::string& text) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.code == code) {
      text = entry.text;
      return S_OK;
    }
  }
  // The text is filled in on failure too, which lets ReportDispatchError use it without checking
  // the result.
  text = "No status message available";
  return E_FAIL;
}

HRESULT ReportDispatchError(EXCEPINFO* info, HRESULT code, const char* format, ...) {
  if (info == nullptr) return DISP_E_EXCEPTION;
  // Old strings are freed here, so `info` must hold zeros or live strings on entry, not
  // uninitialised memory.
  platform::ClearExcepInfo(info);
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_messageBuffer.data(), g_messageBuffer.size(), format, ap);
    va_end(ap);
    info->bstrDescription = platform::AllocBstrFromUtf8(g_messageBuffer.data());
  } else {
    std::string text;
    GetStatusMessageText(code, text);
    info->bstrDescription = platform::AllocBstrFromUtf8(text);
  }
  // A code of 0 would read as success, so it is replaced; callers pass 0 when they have only a
  // message to give.
  info->scode = code == 0 ? DISP_E_EXCEPTION : code;
  return DISP_E_EXCEPTION;
}

}  // namespace velt::automation
