#include "automation/dispatchsupport.h"

#include <array>
#include <cstdio>

#include "platform/text.h"

namespace velt::automation {

unsigned DispArgs::IndexCount() const {
  if (m_params == nullptr || m_params->rgvarg == nullptr) return 0;
  return m_params->cNamedArgs >= m_params->cArgs ? 0 : m_params->cArgs - m_params->cNamedArgs;
}

unsigned DispArgs::Slot(unsigned position) const { return m_params->cArgs - position - 1; }

const VARIANT* DispArgs::Index(unsigned position) const {
  if (position >= IndexCount()) return nullptr;
  return &m_params->rgvarg[Slot(position)];
}

const VARIANT* DispArgs::PutValue() const {
  if (m_params == nullptr || m_params->rgvarg == nullptr || m_params->cArgs == 0) return nullptr;
  return &m_params->rgvarg[0];
}

HRESULT GetDispArgument(const DISPPARAMS* params, unsigned position, VARTYPE type, VARIANT* out, UINT* argErr) {
  if (out == nullptr) return E_POINTER;
  VariantInit(out);
  const DispArgs args(params);
  const VARIANT* arg = args.Index(position);
  if (arg == nullptr) return DISP_E_PARAMNOTFOUND;
  const HRESULT hr = (arg->vt & ~VT_BYREF) == type ? VariantCopyInd(out, arg) : VariantChangeType(out, arg, 0, type);
  if (FAILED(hr) && argErr != nullptr) *argErr = args.Slot(position);
  return hr;
}

HRESULT GetDispatchProperty(IDispatch* object, DISPID id, VARIANT* out) {
  if (object == nullptr || out == nullptr) return E_POINTER;
  VariantInit(out);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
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
  text = "No status message available";
  return E_FAIL;
}

HRESULT ReportDispatchError(EXCEPINFO* info, HRESULT code, const char* format, ...) {
  if (info == nullptr) return DISP_E_EXCEPTION;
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
  info->scode = code == 0 ? DISP_E_EXCEPTION : code;
  return DISP_E_EXCEPTION;
}

}  // namespace velt::automation
