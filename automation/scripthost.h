// The script host: the site through which a block, a model's container or
// the exported script entry point runs one VBScript text on a fresh engine,
// with model objects exposed as global names.  Script errors are shown in a
// message box with their line; they never fail a run.
//
// Hosts nest (a script that runs another script builds a second host while
// the first is running).  They share one process-wide record of the COM
// initialisation, which the outermost host makes and undoes; and a run
// nested deeper than kMaxScriptNesting is refused, so that a script that
// invokes itself ends with a script error instead of exhausting the stack.
#pragma once

#include <string>
#include <vector>

#include "foundation/allocation.h"
#include "foundation/veltexp_api.h"
#include "platform/activscript.h"

class KR_Containable;

class VELTEXP_CLASS CVELTExpScriptEngine : public IActiveScriptSite, public velt::MyAllocated {
 public:
  CVELTExpScriptEngine();
  CVELTExpScriptEngine(const CVELTExpScriptEngine&) = delete;
  CVELTExpScriptEngine& operator=(const CVELTExpScriptEngine&) = delete;
  virtual ~CVELTExpScriptEngine();

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetLCID(LCID* plcid) override;
  HRESULT GetItemInfo(LPCOLESTR pstrName, DWORD dwReturnMask, IUnknown** ppiunkItem, ITypeInfo** ppti) override;
  HRESULT GetDocVersionString(BSTR* pbstrVersion) override;
  HRESULT OnScriptTerminate(const VARIANT* pvarResult, const EXCEPINFO* pexcepinfo) override;
  HRESULT OnStateChange(SCRIPTSTATE ssScriptState) override;
  HRESULT OnScriptError(IActiveScriptError* pscripterror) override;
  HRESULT OnEnterScript() override;
  HRESULT OnLeaveScript() override;

  virtual HRESULT Close();
  virtual HRESULT CreateEngine();
  // The object's reference passes to the host.
  virtual HRESULT AddNamedItem(const wchar_t* name, IUnknown* object);
  virtual HRESULT RunScript(BSTR text, const char* itemName);

  // The second part.
  IActiveScriptSiteWindow* Window() { return &m_window; }
  ULONG References() const { return m_refs; }

 private:
  class SiteWindow final : public IActiveScriptSiteWindow {
   public:
    explicit SiteWindow(CVELTExpScriptEngine& host) : m_host(host) {}
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return m_host.QueryInterface(riid, ppvObject); }
    ULONG AddRef() override { return m_host.AddRef(); }
    ULONG Release() override { return m_host.Release(); }
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT EnableModeless(BOOL) override { return S_OK; }

   private:
    CVELTExpScriptEngine& m_host;
  };

  struct NamedItem {
    BSTR name;
    IUnknown* object;
  };

  void ReleaseComRecord();

  SiteWindow m_window{*this};
  IActiveScriptParse64* m_parser = nullptr;
  IActiveScript* m_engine = nullptr;
  std::vector<NamedItem> m_items;
  uint32_t m_refs = 1;
  bool m_usesComRecord = false;
};

namespace velt {

// Runs nested deeper than this are refused.
inline constexpr int kMaxScriptNesting = 32;
// The answer of a refused run: the script engine's "Out of stack space".
inline constexpr HRESULT kScriptNestingTooDeep = static_cast<HRESULT>(0x800A001Cu);

// The live hosts that are inside RunScript.
VELTEXP_API int ScriptNestingDepth();

// One script run from a container, as every caller does it: a host, an
// engine, the node wrapped for scripts and added under the item name, then
// each text in turn on that one engine, and the host closed.  S_OK when the
// texts ran (whatever errors they met); E_FAIL when no engine could be made;
// kScriptNestingTooDeep when the run would nest too deeply (nothing runs).
VELTEXP_API HRESULT RunContainerScripts(KR_Containable* node, const std::string& itemName,
                                        const std::vector<std::wstring>& texts);

// The record of the COM initialisation, while a host holds it (for tests).
VELTEXP_API bool ComInitialisationRecordExists();

}  // namespace velt
