/*
 * Runs script text for a COM host by putting one Runtime behind the script interfaces. Text enters
 * at ParseScriptText, is compiled into the runtime, and then either runs at once or waits in a
 * queue until the host moves the state to started or connected. Compile and run-time failures both
 * end in an ErrorReport handed to the site, and the caller gets SCRIPT_E_REPORTED. The state, the
 * site pointer and the queue are shared by these paths, and a script may call back into the engine
 * while it runs. Closing during a run therefore only interrupts it and leaves the runtime's reset
 * to the outermost run.
 */
#include "script/engine.h"

#include <cfenv>
#include <new>
#include <string>
#include <vector>

#include "platform/comruntime.h"
#include "script/runtime.h"

namespace velt::script {

namespace {

// What a report hands the site: copies, so the report outlives the run.
class ErrorReport final : public IActiveScriptError64 {
 public:
  ErrorReport(SCODE scode, std::wstring source, std::wstring description, DWORDLONG cookie, ULONG line, LONG column,
              std::wstring lineText, bool hasLineText)
      : scode_(scode), source_(std::move(source)), description_(std::move(description)), cookie_(cookie),
        line_(line), column_(column), lineText_(std::move(lineText)), hasLineText_(hasLineText) {}

  // One pointer serves all three interface IDs because IActiveScriptError64 is the single base
  // here. The caller receives its own reference and must release it.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IActiveScriptError || riid == IID_IActiveScriptError64) {
      *out = static_cast<IActiveScriptError64*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // The strings are fresh allocations that pass to the caller. Zeroing the structure first leaves
  // wCode at 0 and the deferred fill-in callback null, so the error code travels in scode alone.
  HRESULT GetExceptionInfo(EXCEPINFO* info) override {
    if (!info) return E_POINTER;
    *info = EXCEPINFO{};
    info->bstrSource = velt::platform::AllocBstr(source_);
    info->bstrDescription = velt::platform::AllocBstr(description_);
    info->scode = scode_;
    return S_OK;
  }
  HRESULT GetSourcePosition(DWORD* context, ULONG* line, LONG* column) override {
    // This form has room for the low 32 bits of the cookie: 0x100000002 comes out as 2.
    // GetSourcePosition64 returns it whole. Null output pointers are skipped in both.
    if (context) *context = static_cast<DWORD>(cookie_);
    if (line) *line = line_;
    if (column) *column = column_;
    return S_OK;
  }
  HRESULT GetSourcePosition64(DWORDLONG* context, ULONG* line, LONG* column) override {
    if (context) *context = cookie_;
    if (line) *line = line_;
    if (column) *column = column_;
    return S_OK;
  }
  HRESULT GetSourceLineText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (!hasLineText_) return E_FAIL;
    *text = velt::platform::AllocBstr(lineText_);
    return *text ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so a report cannot live on the stack or be deleted directly; it ends when Release
  // drops the last reference.
  ~ErrorReport() = default;
  ULONG refs_ = 1;
  SCODE scode_;
  std::wstring source_, description_;
  DWORDLONG cookie_;
  ULONG line_;
  LONG column_;
  std::wstring lineText_;
  bool hasLineText_;
};

// RuntimeHost is a private base: the runtime can call FetchItem on the engine, but COM callers
// cannot reach it.
class Engine final : public IActiveScript, public IActiveScriptParse64, private RuntimeHost {
 public:
  Engine() : runtime_(*this) {}

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // The object has two COM bases and so two possible IUnknown pointers. IUnknown is answered
    // through IActiveScript each time, because COM compares these pointers to decide whether two
    // interfaces belong to the same object.
    if (riid == IID_IUnknown || riid == IID_IActiveScript) {
      *out = static_cast<IActiveScript*>(this);
    } else if (riid == IID_IActiveScriptParse64) {
      *out = static_cast<IActiveScriptParse64*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ---- IActiveScript ----
  HRESULT SetScriptSite(IActiveScriptSite* site) override {
    // The new site is referenced before the old one is released, so passing the current site again
    // cannot destroy it in between.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT GetScriptSite(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // S_FALSE is a success code, so a caller has to look at *out, which is null here, and not just
    // test for failure.
    if (!site_) return S_FALSE;
    return site_->QueryInterface(riid, out);
  }
  HRESULT SetScriptState(SCRIPTSTATE state) override {
    // Closed is final: no later call leads out of it.
    if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    switch (state) {
      case SCRIPTSTATE_CLOSED: return Close();
      case SCRIPTSTATE_STARTED:
      case SCRIPTSTATE_CONNECTED:
        // The state changes before the queue runs, so text that a queued script hands to
        // ParseScriptText runs immediately instead of being queued again. Asking for the current
        // state sends no notification but still runs what is queued.
        ChangeState(state);
        try {
          RunPending();
        } catch (...) {
          return E_UNEXPECTED;  // nothing may leave through the interface
        }
        return S_OK;
      case SCRIPTSTATE_UNINITIALIZED:
      case SCRIPTSTATE_INITIALIZED:
      case SCRIPTSTATE_DISCONNECTED:
        ChangeState(state);
        return S_OK;
      default: return E_INVALIDARG;
    }
  }
  HRESULT GetScriptState(SCRIPTSTATE* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // The site hears of the state change while it is still attached. The queue is emptied before the
  // reset because its entries point at programs the runtime holds. A second Close sends no further
  // notification.
  HRESULT Close() override {
    if (state_ != SCRIPTSTATE_CLOSED) {
      ChangeState(SCRIPTSTATE_CLOSED);
    }
    pending_.clear();
    if (runtime_.running()) {
      // Closed from inside its own script: stop it, and drop the code it is
      // running only once it has unwound.
      runtime_.interrupt() = true;
      resetPending_ = true;
    } else {
      runtime_.Reset();
    }
    // site_ is already null when the site's Release runs, so a call back into the engine from
    // there finds no site.
    if (site_) std::exchange(site_, nullptr)->Release();
    return S_OK;
  }
  HRESULT AddNamedItem(LPCOLESTR name, DWORD flags) override {
    if (!name) return E_INVALIDARG;
    if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    try {
      runtime_.AddItem(name, flags);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT AddTypeLib(REFGUID, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetScriptDispatch(LPCOLESTR, IDispatch** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    return S_OK;
  }
  HRESULT GetScriptThreadID(DWORD, SCRIPTTHREADID* id) override { return GetCurrentScriptThreadID(id); }
  HRESULT GetScriptThreadState(SCRIPTTHREADID, SCRIPTTHREADSTATE* state) override {
    if (!state) return E_POINTER;
    *state = runtime_.running() ? SCRIPTTHREADSTATE_RUNNING : SCRIPTTHREADSTATE_NOTINSCRIPT;
    return S_OK;
  }
  HRESULT InterruptScriptThread(SCRIPTTHREADID, const EXCEPINFO*, DWORD) override {
    // Only a running script is stopped; nothing is kept for a later run.
    if (runtime_.running()) runtime_.interrupt() = true;
    return S_OK;
  }
  HRESULT Clone(IActiveScript** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // ---- IActiveScriptParse64 ----
  HRESULT InitNew() override {
    if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    ChangeState(SCRIPTSTATE_INITIALIZED);
    return S_OK;
  }
  HRESULT AddScriptlet(LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, DWORDLONG, ULONG, DWORD,
                       BSTR* name, EXCEPINFO*) override {
    if (name) *name = nullptr;
    return E_NOTIMPL;
  }
  HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR, IUnknown*, LPCOLESTR, DWORDLONG cookie, ULONG startLine,
                          DWORD flags, VARIANT* result, EXCEPINFO*) override {
    // Done before the checks, so even a refused call leaves the caller a valid, empty VARIANT.
    // Nothing else is stored in it, since expressions are not evaluated here.
    if (result) VariantInit(result);
    if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    if (flags & SCRIPTTEXT_ISEXPRESSION) return E_NOTIMPL;
    HRESULT hr = S_OK;
    try {
      // A null text is parsed as an empty one. Script errors do not arrive here as exceptions:
      // Parse turns them into a report and a return code.
      hr = Parse(code ? code : L"", cookie, startLine);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    } catch (...) {
      hr = E_UNEXPECTED;  // nothing may leave through the interface
    }
    // Whatever the text did to the floating-point sticky flags stays here.
    std::feclearexcept(FE_ALL_EXCEPT);
    return hr;
  }

 private:
  ~Engine() {
    // Same order as in Close: the pointers into the runtime go first, then the runtime's values
    // and host objects, and the site last.
    pending_.clear();
    runtime_.Reset();
    if (site_) site_->Release();
  }

  // The caller owns the returned reference; the runtime stores it in the named item and releases
  // it in Reset. Null covers a missing site, an item the site does not know, and an object without
  // IDispatch.
  IDispatch* FetchItem(const std::wstring& name) override {
    if (!site_) return nullptr;
    IUnknown* unknown = nullptr;
    if (FAILED(site_->GetItemInfo(name.c_str(), SCRIPTINFO_IUNKNOWN, &unknown, nullptr)) || !unknown) return nullptr;
    IDispatch* dispatch = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) dispatch = nullptr;
    unknown->Release();
    return dispatch;
  }

  void ChangeState(SCRIPTSTATE state) {
    if (state_ == state) return;
    // Stored before the notification, so a site that asks for the state from inside OnStateChange
    // sees the new one.
    state_ = state;
    if (site_) site_->OnStateChange(state);
  }

  bool Running() const { return state_ == SCRIPTSTATE_STARTED || state_ == SCRIPTSTATE_CONNECTED; }

  HRESULT Parse(const wchar_t* code, DWORDLONG cookie, ULONG startLine) {
    auto source = std::make_unique<SourceText>();
    source->text = code;
    source->cookie = cookie;
    source->startLine = startLine;
    try {
      auto program = ParseProgram(source->text);
      runtime_.Compile(std::move(program), std::move(source));
    } catch (const CompileError& e) {
      const std::wstring description = e.description.empty() ? DescribeError(e.number) : e.description;
      // The source was handed to Compile only on success, so read the line from the code.
      SourceText text{code, cookie, startLine};
      Report(ScodeOfError(e.number), std::wstring(kCompileSource), description, cookie, startLine + e.line,
             e.column, text.LineText(e.line), true);
      return SCRIPT_E_REPORTED;
    }
    Program* program = runtime_.LastProgram();
    const SourceText* text = runtime_.LastSource();
    if (!Running()) {
      // Success here means only that the text compiled. Its run-time errors surface later, through
      // the site.
      pending_.push_back({program, text});
      return S_OK;
    }
    return Run(*program, *text);
  }

  void RunPending() {
    // Texts parsed before the engine started run now, in order; a failure
    // is reported and stops only its own text.
    std::vector<Pending> pending;
    pending.swap(pending_);
    for (const Pending& p : pending) Run(*p.program, *p.source);
    // This path starts in SetScriptState and does not pass through ParseScriptText, so the flags
    // need clearing here too.
    std::feclearexcept(FE_ALL_EXCEPT);
  }

  HRESULT Run(Program& program, const SourceText& source) {
    AddRef();  // the script may release the host's last reference
    // site_ is tested again after the run because the script may have closed the engine and so
    // dropped the site.
    if (site_) site_->OnEnterScript();
    RuntimeFailure failure;
    const bool ok = runtime_.RunProgram(program, source, &failure);
    if (site_) site_->OnLeaveScript();
    HRESULT hr = S_OK;
    // With nested runs, the inner one still finds running() true and leaves the flag set. When the
    // outermost returns the count is 0, and only then is the code dropped, since the outer frames
    // were still executing it.
    if (resetPending_) {
      if (!runtime_.running()) {
        resetPending_ = false;
        runtime_.Reset();
      }
      Release();
      return S_OK;  // closed meanwhile: nothing is reported any more
    }
    if (!ok) {
      const Position& where = failure.where;
      // A failing procedure may come from another text than the one being run, so cookie, start
      // line and quoted line are taken from the text recorded at the failure.
      const SourceText* at = where.source ? where.source : &source;
      Report(ScodeOfError(failure.error.number), failure.error.source, failure.error.description, at->cookie,
             at->startLine + where.line, where.column, at->LineText(where.line), true);
      hr = SCRIPT_E_REPORTED;
    }
    Release();
    return hr;
  }

  void Report(SCODE scode, std::wstring source, std::wstring description, DWORDLONG cookie, ULONG line, LONG column,
              std::wstring lineText, bool hasLineText) {
    if (!site_) return;
    auto* report = new ErrorReport(scode, std::move(source), std::move(description), cookie, line, column,
                                   std::move(lineText), hasLineText);
    site_->OnScriptError(report);
    // Gives up the creator's reference; the report lives on if the site took one of its own.
    report->Release();
  }

  // Both pointers are borrowed from the runtime and end with its reset.
  struct Pending {
    Program* program;
    const SourceText* source;
  };

  ULONG refs_ = 1;
  IActiveScriptSite* site_ = nullptr;
  SCRIPTSTATE state_ = SCRIPTSTATE_UNINITIALIZED;
  Runtime runtime_;
  std::vector<Pending> pending_;
  // Set by Close during a run, cleared by the outermost Run.
  bool resetPending_ = false;
};

}  // namespace

HRESULT CreateEngine(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  Engine* engine = new (std::nothrow) Engine();
  if (!engine) return E_OUTOFMEMORY;
  const HRESULT hr = engine->QueryInterface(riid, object);
  // Drops the creation reference. After a successful query the caller holds the sole one; for an
  // unsupported interface this destroys the engine, and *object stays null.
  engine->Release();
  return hr;
}

HRESULT RegisterEngineClass() { return velt::platform::RegisterClassCreator(L"VBScript", CLSID_VBScript, &CreateEngine); }

}  // namespace velt::script

// Called by the COM layer when it first looks for the class.
extern "C" __attribute__((visibility("default"))) HRESULT VeltRegisterServer() {
  return velt::script::RegisterEngineClass();
}
