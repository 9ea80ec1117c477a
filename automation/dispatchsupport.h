// What every automation object of the library shares: the DISPID numbering,
// the one accessor of call arguments, result initialisation, error reports
// and the guard that keeps C++ exceptions inside a dispatch call.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <new>
#include <string>

#include "foundation/allocation.h"
#include "foundation/veltexp_api.h"
#include "platform/automation.h"

// The two type-information slots every automation object answers alike: no
// type information.
class VELTEXP_CLASS KR_DispatchBase : public IDispatch {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;

 protected:
  ~KR_DispatchBase() = default;
};

// An automation object with a plain reference count that starts at 1 and
// deletes the object at 0, answering IUnknown and IDispatch.
class VELTEXP_CLASS KR_CountedDispatch : public KR_DispatchBase, public velt::MyAllocated {
 public:
  KR_CountedDispatch() = default;
  KR_CountedDispatch(const KR_CountedDispatch&) : KR_DispatchBase(), velt::MyAllocated() {}
  KR_CountedDispatch& operator=(const KR_CountedDispatch&) { return *this; }
  virtual ~KR_CountedDispatch() = default;

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;

 private:
  uint32_t m_refs = 1;
};

// The same for enumerators, answering IUnknown and IEnumVARIANT.
class VELTEXP_CLASS KR_CountedEnumerator : public IEnumVARIANT, public velt::MyAllocated {
 public:
  KR_CountedEnumerator() = default;
  KR_CountedEnumerator(const KR_CountedEnumerator&) = delete;
  KR_CountedEnumerator& operator=(const KR_CountedEnumerator&) = delete;
  virtual ~KR_CountedEnumerator() = default;

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;

 private:
  uint32_t m_refs = 1;
};

namespace velt::automation {

// Answers `self` with one reference added for IUnknown and IDispatch.
VELTEXP_API HRESULT AnswerDispatch(IDispatch* self, REFIID riid, void** ppvObject);

// The first name of a GetIDsOfNames call in the ANSI code page; false when
// the call carries none (or memory ran out copying it).
VELTEXP_API bool FirstName(LPOLESTR* names, UINT count, std::string& out);

// A member a name resolves to, and the one walk over a table of them
// (names compared without regard to case).
struct NamedMember {
  const char* name;
  DISPID id;
};

VELTEXP_API bool FindMemberIn(const NamedMember* table, size_t count, const std::string& name, DISPID& id);

template <size_t N>
bool FindMember(const NamedMember (&table)[N], const std::string& name, DISPID& id) {
  return FindMemberIn(table, N, name, id);
}

// Results: each initialises the slot before writing it.
VELTEXP_API void WriteText(VARIANT* result, const char* text);
VELTEXP_API void WriteBool(VARIANT* result, bool value);
VELTEXP_API void WriteInt(VARIANT* result, int value);
VELTEXP_API void WriteReal(VARIANT* result, double value);

// The text of an argument that is a string (VariantKind 3); false for a
// missing argument or any other kind.
VELTEXP_API bool ReadStringArgument(const VARIANT* arg, std::string& text);

// `text` with the ASCII letters a-z raised, whatever the process locale:
// unit, event and installation names are compared in capitals.
VELTEXP_API std::string UpperAscii(std::string text);

// One numbering for every automation object.
inline constexpr DISPID kDispChildFirst = 1;
inline constexpr DISPID kDispChildLast = 4095;
inline constexpr DISPID kDispScriptFirst = 4096;
inline constexpr DISPID kDispScriptLast = 8191;
inline constexpr DISPID kDispApplication = 8192;
inline constexpr DISPID kDispCount = 8202;
inline constexpr DISPID kDispAddValues = 8283;
inline constexpr DISPID kDispRemoveValues = 8284;

inline bool IsPut(WORD flags) { return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }
inline bool IsMethodCall(WORD flags) { return (flags & DISPATCH_METHOD) != 0; }

// The arguments of one call.  Index arguments are the script's positional
// ones (cArgs - cNamedArgs, the first of them at the highest slot); a put
// carries its value at rgvarg[0].  Every read is checked against the counts,
// so a caller that sends fewer arguments than a member expects gets null.
class VELTEXP_CLASS DispArgs {
 public:
  explicit DispArgs(const DISPPARAMS* params) : m_params(params) {}

  unsigned IndexCount() const;
  // Index argument `position` (0 is the script's first), null past the end.
  const VARIANT* Index(unsigned position) const;
  // The value of a put, null when the call carries none.
  const VARIANT* PutValue() const;
  // The slot of index argument `position` in rgvarg (for argument-error
  // reports).
  unsigned Slot(unsigned position) const;
  const DISPPARAMS* Params() const { return m_params; }

 private:
  const DISPPARAMS* m_params;
};

// Copies or converts index argument `position` into `out` (which it
// initialises) as `type`.  DISP_E_PARAMNOTFOUND past the last index
// argument; a failed conversion writes the argument's slot to argErr when
// given and answers the conversion's code.
VELTEXP_API HRESULT GetDispArgument(const DISPPARAMS* params, unsigned position, VARTYPE type, VARIANT* out,
                                    UINT* argErr);

// Reads a property or calls a method without arguments (DISPATCH_METHOD |
// DISPATCH_PROPERTYGET, locale 0x800).  E_POINTER when either pointer is null.
VELTEXP_API HRESULT GetDispatchProperty(IDispatch* object, DISPID id, VARIANT* out);

// Fills `info` (when given: its old texts are freed first) with the code and
// the formatted message, or the system text of the code when there is no
// format.  The message is formatted within the reporter's 1024-byte buffer,
// so script text of any length cannot overrun it.  Always DISP_E_EXCEPTION.
VELTEXP_API HRESULT ReportDispatchError(EXCEPINFO* info, HRESULT code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The system text of a code; "No status message available" and E_FAIL for a
// code the system has no text for.
VELTEXP_API HRESULT GetStatusMessageText(HRESULT code, std::string& text);

// Initialises a result slot when there is one.
inline void InitResult(VARIANT* result) {
  if (result != nullptr) VariantInit(result);
}

// Runs one dispatch body, answering E_OUTOFMEMORY for an exhausted heap and
// E_UNEXPECTED for any other C++ exception, so none leaves an interface call.
template <typename Body>
HRESULT GuardedCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The body of every IEnumVARIANT::Next: initialises the celt slots, fills
// them while `next` (which writes one element into the slot it is given)
// answers true, reports the number filled, and answers S_FALSE when fewer
// than celt were filled.
template <typename Produce>
HRESULT FillEnumeration(ULONG celt, VARIANT* rgVar, ULONG* fetched, Produce&& next) noexcept {
  return GuardedCall([&]() -> HRESULT {
    for (ULONG k = 0; k < celt; ++k) VariantInit(&rgVar[k]);
    ULONG filled = 0;
    while (filled < celt && next(&rgVar[filled])) ++filled;
    if (fetched != nullptr) *fetched = filled;
    return filled < celt ? S_FALSE : S_OK;
  });
}

// The body of every IEnumVARIANT::Skip over a cursor and an end: past the
// end the cursor stops at it and the answer is S_FALSE.
inline HRESULT SkipCursor(uint32_t& cursor, uint32_t end, ULONG n) {
  const uint32_t left = cursor < end ? end - cursor : 0;
  if (n > left) {
    cursor = cursor < end ? end : cursor;
    return S_FALSE;
  }
  cursor += n;
  return S_OK;
}

}  // namespace velt::automation
