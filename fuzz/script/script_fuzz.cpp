// Script texts run by the script engine under a time bound: parsed and run
// in a started engine, with no host objects or with one small automation
// object (a stored value, a method, itself as a child, a failing member and
// its value as the default member).  Every reference the engine takes on the
// site and the object is given back when it closes.
//
// Input: a byte of mode bits, then the texts, separated by NUL bytes, parsed
// one after another into the same engine (each byte one character).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/common/fuzzcheck.h"
#include "platform/activscript.h"
#include "platform/automation.h"
#include "platform/bstr.h"
#include "script/engine.h"

namespace {

constexpr auto kTimeBound = std::chrono::milliseconds(50);

// Stops a running script once its time is up: the engine checks its
// interrupt between statements and loop turns.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Watch(); }) {}
  void Arm(IActiveScript* engine) {
    std::lock_guard lock(mutex_);
    engine_ = engine;
    expired_ = false;
    deadline_ = std::chrono::steady_clock::now() + kTimeBound;
    wake_.notify_one();
  }
  // After Disarm the engine may go: the watchdog no longer touches it.
  void Disarm() {
    std::lock_guard lock(mutex_);
    engine_ = nullptr;
  }
  bool Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  // Past the deadline every script the engine runs is stopped (each run
  // starts with the interrupt cleared), until the watchdog is disarmed.
  [[noreturn]] void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (engine_ == nullptr) {
        wake_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline_) {
        expired_ = true;
        engine_->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
        wake_.wait_for(lock, std::chrono::milliseconds(5));
        continue;
      }
      wake_.wait_until(lock, deadline_);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  IActiveScript* engine_ = nullptr;
  bool expired_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

// Counts references without deleting (the run owns these on its stack) and
// answers IUnknown and its one interface.
template <typename Interface>
class Counted : public Interface {
 public:
  explicit Counted(const IID& iid) : m_iid(iid) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == m_iid) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;

 private:
  const IID m_iid;
};

// The automation object "Obj".
class Object final : public Counted<IDispatch> {
 public:
  enum : DISPID { kValue = 1, kEcho = 2, kChild = 3, kFail = 4 };

  Object() : Counted(IID_IDispatch) {}
  ~Object() { VariantClear(&value_); }
  void Reset() { VariantClear(&value_); }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    VELT_FUZZ_CHECK(names != nullptr && ids != nullptr && count >= 1);
    static const struct {
      const wchar_t* name;
      DISPID id;
    } kMembers[] = {{L"value", kValue}, {L"echo", kEcho}, {L"child", kChild}, {L"fail", kFail}};
    for (const auto& m : kMembers) {
      if (Folded(names[0]) == m.name) {
        ids[0] = m.id;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT*) override {
    VELT_FUZZ_CHECK(params != nullptr);
    VELT_FUZZ_CHECK(params->cArgs == 0 || params->rgvarg != nullptr);
    VELT_FUZZ_CHECK(params->cNamedArgs <= params->cArgs);
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    switch (id) {
      case DISPID_VALUE:
      case kValue:
        if (put) {
          if (params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
          VariantClear(&value_);
          return VariantCopy(&value_, &params->rgvarg[0]);
        }
        return result != nullptr ? VariantCopy(result, &value_) : S_OK;
      case kEcho:
        if (result != nullptr) {
          result->vt = VT_I4;
          result->lVal = static_cast<int32_t>(params->cArgs);
        }
        return S_OK;
      case kChild:
        if (result != nullptr) {
          AddRef();
          result->vt = VT_DISPATCH;
          result->pdispVal = this;
        }
        return S_OK;
      case kFail:
        if (info != nullptr) {
          *info = EXCEPINFO{};
          info->scode = static_cast<SCODE>(0x800A0005);
          info->bstrDescription = SysAllocString(L"refused");
        }
        return DISP_E_EXCEPTION;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  static std::wstring Folded(const wchar_t* name) {
    std::wstring out = name != nullptr ? name : L"";
    for (wchar_t& c : out)
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return out;
  }
  VARIANT value_{};
};

class Site final : public Counted<IActiveScriptSite> {
 public:
  explicit Site(Object* object) : Counted(IID_IActiveScriptSite), object_(object) {}
  HRESULT GetLCID(LCID* lcid) override {
    *lcid = 9;
    return S_OK;
  }
  HRESULT GetItemInfo(LPCOLESTR name, DWORD, IUnknown** item, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    if (item == nullptr || object_ == nullptr || name == nullptr || std::wstring(name) != L"Obj") return E_INVALIDARG;
    object_->AddRef();
    *item = object_;
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR* v) override {
    *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT OnScriptError(IActiveScriptError* error) override {
    VELT_FUZZ_CHECK(error != nullptr);
    EXCEPINFO info{};
    VELT_FUZZ_CHECK(error->GetExceptionInfo(&info) == S_OK);
    // An error is reported with a failure code and a text saying what.
    VELT_FUZZ_CHECK(info.scode < 0);
    VELT_FUZZ_CHECK(info.bstrDescription != nullptr && SysStringLen(info.bstrDescription) > 0);
    velt::platform::ClearExcepInfo(&info);
    BSTR line = nullptr;
    error->GetSourceLineText(&line);
    SysFreeString(line);
    return S_OK;
  }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }

 private:
  Object* object_;
};

Watchdog& TheWatchdog() {
  static Watchdog* const watchdog = new Watchdog();  // runs to the end of the process
  return *watchdog;
}

void Run(const uint8_t* data, size_t size, uint8_t mode) {
  const bool withObject = (mode & 1) != 0;
  Object object;
  Site site(withObject ? &object : nullptr);
  IActiveScript* engine = nullptr;
  VELT_FUZZ_CHECK(velt::script::CreateEngine(nullptr, IID_IActiveScript, reinterpret_cast<void**>(&engine)) == S_OK);
  IActiveScriptParse64* parser = nullptr;
  VELT_FUZZ_CHECK(engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser)) == S_OK);
  engine->SetScriptSite(&site);
  parser->InitNew();
  if (withObject) engine->AddNamedItem(L"Obj", SCRIPTITEM_ISVISIBLE | ((mode & 2) ? SCRIPTITEM_GLOBALMEMBERS : 0));
  // Started first, each text runs as it is parsed; else they all run when
  // the engine starts.
  const bool startFirst = (mode & 4) == 0;
  if (startFirst) engine->SetScriptState(SCRIPTSTATE_STARTED);
  TheWatchdog().Arm(engine);
  size_t from = 0;
  for (ULONG line = 0; from <= size && !TheWatchdog().Expired(); ++line) {
    size_t end = from;
    while (end < size && data[end] != 0) ++end;
    const std::wstring text(data + from, data + end);
    parser->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, line, 0, 0, nullptr, nullptr);
    from = end + 1;
  }
  if (!startFirst) engine->SetScriptState(SCRIPTSTATE_STARTED);
  TheWatchdog().Disarm();
  engine->Close();
  parser->Release();
  VELT_FUZZ_CHECK(engine->Release() == 0);
  VELT_FUZZ_CHECK(site.refs == 1);
  object.Reset();  // a stored value may hold the object itself
  VELT_FUZZ_CHECK(object.refs == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Run(data + 1, size - 1, data[0]);
  return 0;
}
