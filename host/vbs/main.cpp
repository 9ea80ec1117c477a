// veltexp-vbs FILE.vbs: runs a script file for trying scripts by hand.  The
// script sees the item WScript: WScript.Echo writes its arguments separated
// by blanks and a newline to standard output, WScript.Quit [code] ends the
// run with that exit code.  An uncaught error prints its number,
// description, line and column to standard error and the run exits 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/activscript.h"
#include "platform/comruntime.h"
#include "platform/stackdispatch.h"
#include "platform/text.h"
#include "script/value.h"

namespace {

using velt::platform::ToUtf8;

// Ids are positive because zero and negative DISPIDs have reserved meanings in Automation.
constexpr DISPID kEcho = 1;
constexpr DISPID kQuit = 2;

// Objects here live on the stack of main and outlive the engine.
class WScriptObject final : public velt::platform::StackDispatch {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // More than one name means the call uses named arguments, which neither method takes.
    if (count != 1) return E_INVALIDARG;
    std::wstring name(names[0]);
    // VBScript names ignore case, so the name is folded before it is compared.
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    ids[0] = name == L"echo" ? kEcho : (name == L"quit" ? kQuit : DISPID_UNKNOWN);
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    // Neither method returns a value, so the result stays empty.
    if (result) VariantInit(result);
    if (id == kEcho) return Echo(*params);
    if (id == kQuit) {
      if (params->cArgs > 1) return DISP_E_BADPARAMCOUNT;
      if (params->cArgs == 1) {
        velt::platform::ScopedVariant code;
        // The argument is converted to a 32-bit integer, so the string "3" gives exit code 3. On
        // failure neither quit nor exitCode has changed and the script gets a type mismatch.
        if (FAILED(VariantChangeType(code.get(), &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        exitCode = code->lVal;
      }
      // Set before the interrupt, because main looks at quit before the site's failed flag: an
      // error reported while the script unwinds cannot replace the requested exit code.
      quit = true;
      if (engine) engine->InterruptScriptThread(SCRIPTTHREADID_CURRENT, nullptr, 0);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // Borrowed from main, which holds the reference and releases it.
  IActiveScript* engine = nullptr;
  bool quit = false;
  int exitCode = 0;

 private:
  static HRESULT Echo(const DISPPARAMS& params) {
    std::wstring line;
    // Automation passes arguments last first, so the loop runs downwards: for Echo "a", "b" the
    // text "a" is in rgvarg[1]. The test comes before the decrement because UINT cannot go below
    // zero.
    for (UINT i = params.cArgs; i-- > 0;) {
      std::wstring text;
      try {
        velt::script::Value v = velt::script::Value::CopyOf(params.rgvarg[i]);
        text = v.IsNull() ? L"Null" : velt::script::ToText(v);
      } catch (const velt::script::ScriptError&) {
        // The exception must not cross the COM boundary into the engine, so it becomes an HRESULT.
        return DISP_E_TYPEMISMATCH;
      }
      if (i + 1 != params.cArgs) line += L' ';
      line += text;
    }
    std::cout << ToUtf8(line) << '\n';
    return S_OK;
  }
};

// The engine's link to its host: it resolves the name WScript and receives uncaught errors. It
// lives on main's stack, so its reference counts are constants and Release deletes nothing.
class Site final : public IActiveScriptSite {
 public:
  Site(WScriptObject& wscript, std::string path) : wscript_(wscript), path_(std::move(path)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IActiveScriptSite) {
      *out = static_cast<IActiveScriptSite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetLCID(LCID* lcid) override {
    *lcid = 9;
    return S_OK;
  }
  HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
    if (info) *info = nullptr;
    // Only the object itself is on offer; a request for type information alone is refused.
    if (!(mask & SCRIPTINFO_IUNKNOWN) || !item) return E_INVALIDARG;
    *item = nullptr;
    if (std::wstring_view(name) != L"WScript") return E_INVALIDARG;
    *item = &wscript_;
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR* version) override {
    *version = nullptr;
    return E_NOTIMPL;
  }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT OnScriptError(IActiveScriptError* error) override {
    failed = true;
    EXCEPINFO info{};
    error->GetExceptionInfo(&info);
    DWORD context = 0;
    ULONG line = 0;
    LONG column = 0;
    error->GetSourcePosition(&context, &line, &column);
    const uint32_t scode = static_cast<uint32_t>(info.scode);
    std::ostringstream number;
    // Script errors carry their number in the low 16 bits under 0x800A, so 0x800A000D prints as
    // 13. Other codes, such as 0x80070005, print whole in hexadecimal.
    if ((scode & 0xFFFF0000u) == 0x800A0000u) {
      number << (scode & 0xFFFF);
    } else {
      number << "0x" << std::hex << std::uppercase << scode;
    }
    // The engine counts lines and columns from zero, and people count from one.
    std::cerr << path_ << '(' << line + 1 << ", " << column + 1 << "): "
              << ToUtf8(velt::platform::BstrView(info.bstrSource)) << ' ' << number.str() << ": "
              << ToUtf8(velt::platform::BstrView(info.bstrDescription)) << '\n';
    // The strings in info belong to the caller after GetExceptionInfo, so they are freed once
    // printed.
    velt::platform::ClearExcepInfo(&info);
    return S_OK;
  }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }

  bool failed = false;

 private:
  WScriptObject& wscript_;
  std::string path_;
};

// The pointer is cleared before Release runs, and null is accepted, so this can be used on a setup
// that stopped halfway.
template <typename T>
void ReleaseIf(T*& p) {
  if (p) std::exchange(p, nullptr)->Release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: veltexp-vbs FILE.vbs\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "veltexp-vbs: cannot read " << argv[1] << '\n';
    return 2;
  }
  std::stringstream bytes;
  bytes << file.rdbuf();
  std::string utf8 = bytes.str();
  if (utf8.rfind("\xEF\xBB\xBF", 0) == 0) utf8.erase(0, 3);  // a UTF-8 byte-order mark
  const std::wstring code = velt::platform::FromUtf8(utf8);

  CoInitialize(nullptr);
  CLSID clsid{};
  IActiveScript* engine = nullptr;
  IActiveScriptParse64* parser = nullptr;
  // Each step runs only if the one before succeeded, so engine may still be null in the failure
  // branch.
  if (FAILED(CLSIDFromProgID(L"VBScript", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, reinterpret_cast<void**>(&engine))) ||
      FAILED(engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser)))) {
    std::cerr << "veltexp-vbs: the script engine \"VBScript\" is not available\n";
    ReleaseIf(engine);
    CoUninitialize();
    return 2;
  }
  WScriptObject wscript;
  wscript.engine = engine;
  Site site(wscript, argv[1]);
  // The site must be set before the named item, because the engine asks the site for WScript. The
  // item and the started state must come before the text, since a started engine runs the code
  // while parsing it.
  engine->SetScriptSite(&site);
  parser->InitNew();
  engine->AddNamedItem(L"WScript", SCRIPTITEM_ISVISIBLE);
  engine->SetScriptState(SCRIPTSTATE_STARTED);
  EXCEPINFO info{};
  parser->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &info);
  // Close makes the engine let go of the site and its items while both still exist on the stack.
  engine->Close();
  ReleaseIf(parser);
  ReleaseIf(engine);
  CoUninitialize();
  std::cout.flush();
  if (wscript.quit) return wscript.exitCode;
  return site.failed ? 1 : 0;
}
