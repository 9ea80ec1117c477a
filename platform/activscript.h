// Active Scripting: the interfaces through which a script host drives a
// script engine (IActiveScript, IActiveScriptParse64) and the engine calls
// back into its host (IActiveScriptSite, IActiveScriptError), with the
// documented method order, identifiers, states, flags and result codes.
#pragma once

#include "platform/automation.h"
#include "platform/messagebox.h"

using DWORDLONG = uint64_t;
using SCRIPTTHREADID = DWORD;

enum SCRIPTSTATE : int32_t {
  SCRIPTSTATE_UNINITIALIZED = 0,
  SCRIPTSTATE_STARTED = 1,
  SCRIPTSTATE_CONNECTED = 2,
  SCRIPTSTATE_DISCONNECTED = 3,
  SCRIPTSTATE_CLOSED = 4,
  SCRIPTSTATE_INITIALIZED = 5,
};

enum SCRIPTTHREADSTATE : int32_t {
  SCRIPTTHREADSTATE_NOTINSCRIPT = 0,
  SCRIPTTHREADSTATE_RUNNING = 1,
};

constexpr SCRIPTTHREADID SCRIPTTHREADID_CURRENT = static_cast<SCRIPTTHREADID>(-1);
constexpr SCRIPTTHREADID SCRIPTTHREADID_BASE = static_cast<SCRIPTTHREADID>(-2);
constexpr SCRIPTTHREADID SCRIPTTHREADID_ALL = static_cast<SCRIPTTHREADID>(-3);

// AddNamedItem flags.
constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x00000002;
constexpr DWORD SCRIPTITEM_ISSOURCE = 0x00000004;
constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x00000008;
constexpr DWORD SCRIPTITEM_ISPERSISTENT = 0x00000040;
constexpr DWORD SCRIPTITEM_CODEONLY = 0x00000200;
constexpr DWORD SCRIPTITEM_NOCODE = 0x00000400;

// GetItemInfo return masks.
constexpr DWORD SCRIPTINFO_IUNKNOWN = 0x00000001;
constexpr DWORD SCRIPTINFO_ITYPEINFO = 0x00000002;

// ParseScriptText flags.
constexpr DWORD SCRIPTTEXT_DELAYEXECUTION = 0x00000001;
constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x00000002;
constexpr DWORD SCRIPTTEXT_ISEXPRESSION = 0x00000020;
constexpr DWORD SCRIPTTEXT_ISPERSISTENT = 0x00000040;

// InterruptScriptThread flags.
constexpr DWORD SCRIPTINTERRUPT_DEBUG = 0x00000001;
constexpr DWORD SCRIPTINTERRUPT_RAISEEXCEPTION = 0x00000002;

// The error was handed to the site's OnScriptError already.
constexpr HRESULT SCRIPT_E_REPORTED = MakeHResult(0x80020101u);

constexpr IID IID_IActiveScript = {0xBB1A2AE1, 0xA4F9, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
constexpr IID IID_IActiveScriptParse64 = {0xC7EF7658, 0xE1EE, 0x480E, {0x97, 0xEA, 0xD5, 0x2C, 0xB4, 0xD7, 0x6D, 0x17}};
constexpr IID IID_IActiveScriptSite = {0xDB01A1E3, 0xA42B, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
constexpr IID IID_IActiveScriptError = {0xEAE1BA61, 0xA4ED, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
constexpr IID IID_IActiveScriptError64 = {0xB21FB2A1, 0x5B8F, 0x4963, {0x8C, 0x21, 0x21, 0x45, 0x0F, 0x84, 0xED, 0x7F}};
// The class of the VBScript engine.
constexpr CLSID CLSID_VBScript = {0xB54F3741, 0x5B07, 0x11CF, {0xA4, 0xB0, 0x00, 0xAA, 0x00, 0x4A, 0x55, 0xE8}};

struct __attribute__((visibility("default"))) IActiveScriptError : IUnknown {
  virtual HRESULT GetExceptionInfo(EXCEPINFO* pexcepinfo) = 0;
  virtual HRESULT GetSourcePosition(DWORD* pdwSourceContext, ULONG* pulLineNumber, LONG* plCharacterPosition) = 0;
  virtual HRESULT GetSourceLineText(BSTR* pbstrSourceLine) = 0;

 protected:
  ~IActiveScriptError() = default;
};

struct __attribute__((visibility("default"))) IActiveScriptError64 : IActiveScriptError {
  virtual HRESULT GetSourcePosition64(DWORDLONG* pdwSourceContext, ULONG* pulLineNumber,
                                      LONG* plCharacterPosition) = 0;

 protected:
  ~IActiveScriptError64() = default;
};

struct __attribute__((visibility("default"))) IActiveScriptSite : IUnknown {
  virtual HRESULT GetLCID(LCID* plcid) = 0;
  virtual HRESULT GetItemInfo(LPCOLESTR pstrName, DWORD dwReturnMask, IUnknown** ppiunkItem, ITypeInfo** ppti) = 0;
  virtual HRESULT GetDocVersionString(BSTR* pbstrVersion) = 0;
  virtual HRESULT OnScriptTerminate(const VARIANT* pvarResult, const EXCEPINFO* pexcepinfo) = 0;
  virtual HRESULT OnStateChange(SCRIPTSTATE ssScriptState) = 0;
  virtual HRESULT OnScriptError(IActiveScriptError* pscripterror) = 0;
  virtual HRESULT OnEnterScript() = 0;
  virtual HRESULT OnLeaveScript() = 0;

 protected:
  ~IActiveScriptSite() = default;
};

constexpr IID IID_IActiveScriptSiteWindow = {0xD10F6761, 0x83E9, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

// The window a script's user interface belongs to.
struct __attribute__((visibility("default"))) IActiveScriptSiteWindow : IUnknown {
  virtual HRESULT GetWindow(HWND* phwnd) = 0;
  virtual HRESULT EnableModeless(BOOL fEnable) = 0;

 protected:
  ~IActiveScriptSiteWindow() = default;
};

struct __attribute__((visibility("default"))) IActiveScript : IUnknown {
  virtual HRESULT SetScriptSite(IActiveScriptSite* pass) = 0;
  virtual HRESULT GetScriptSite(REFIID riid, void** ppvObject) = 0;
  virtual HRESULT SetScriptState(SCRIPTSTATE ss) = 0;
  virtual HRESULT GetScriptState(SCRIPTSTATE* pssState) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT AddNamedItem(LPCOLESTR pstrName, DWORD dwFlags) = 0;
  virtual HRESULT AddTypeLib(REFGUID rguidTypeLib, DWORD dwMajor, DWORD dwMinor, DWORD dwFlags) = 0;
  virtual HRESULT GetScriptDispatch(LPCOLESTR pstrItemName, IDispatch** ppdisp) = 0;
  virtual HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* pstidThread) = 0;
  virtual HRESULT GetScriptThreadID(DWORD dwWin32ThreadId, SCRIPTTHREADID* pstidThread) = 0;
  virtual HRESULT GetScriptThreadState(SCRIPTTHREADID stidThread, SCRIPTTHREADSTATE* pstsState) = 0;
  virtual HRESULT InterruptScriptThread(SCRIPTTHREADID stidThread, const EXCEPINFO* pexcepinfo, DWORD dwFlags) = 0;
  virtual HRESULT Clone(IActiveScript** ppscript) = 0;

 protected:
  ~IActiveScript() = default;
};

struct __attribute__((visibility("default"))) IActiveScriptParse64 : IUnknown {
  virtual HRESULT InitNew() = 0;
  virtual HRESULT AddScriptlet(LPCOLESTR pstrDefaultName, LPCOLESTR pstrCode, LPCOLESTR pstrItemName,
                               LPCOLESTR pstrSubItemName, LPCOLESTR pstrEventName, LPCOLESTR pstrDelimiter,
                               DWORDLONG dwSourceContextCookie, ULONG ulStartingLineNumber, DWORD dwFlags,
                               BSTR* pbstrName, EXCEPINFO* pexcepinfo) = 0;
  virtual HRESULT ParseScriptText(LPCOLESTR pstrCode, LPCOLESTR pstrItemName, IUnknown* punkContext,
                                  LPCOLESTR pstrDelimiter, DWORDLONG dwSourceContextCookie,
                                  ULONG ulStartingLineNumber, DWORD dwFlags, VARIANT* pvarResult,
                                  EXCEPINFO* pexcepinfo) = 0;

 protected:
  ~IActiveScriptParse64() = default;
};

namespace velt::platform {

// Finds the in-process servers that live in libraries of their own beside
// the platform library (the script engine, libvbscript.so, under "VBScript"):
// loads the library that serves `progId` or `clsid` and has it register its
// classes through its exported `VeltRegisterServer`.  The library stays
// loaded for the life of the process, since the class table points into it.
// S_OK when a server registered itself, S_FALSE when none is known.
HRESULT LoadInProcessServer(std::wstring_view progId, const CLSID* clsid);
// Tests that need a class to be missing turn the loading off (it is on
// unless turned off); answers the previous setting.
bool SetInProcessServerLoading(bool enabled);

}  // namespace velt::platform
