/*
 * Runs a node's script texts in an in-process VBScript engine. RunContainerScripts creates a host,
 * has it make the engine, adds a wrapper of the node as a named item, runs each text in order and
 * closes the host. The host is also the engine's site: the engine calls back into it to look up
 * named items and to report errors, which are shown in a message box. Hosts share one record of
 * the COM initialisation, counted by holders, and one count of running scripts that limits
 * nesting.
 */
#include "automation/scripthost.h"

#include <memory>
#include <string>

#include "automation/comwrapper.h"
#include "platform/bstr.h"
#include "platform/codepage.h"
#include "platform/comruntime.h"
#include "platform/fpcontrol.h"
#include "platform/messagebox.h"

namespace {

// The COM initialisation made for the outermost running host: the result of
// its CoInitialize, the thread that made it, and how many hosts hold it.
struct CoInitializeRecord {
  // E_FAIL also stands for "nothing to undo", so a record whose CoInitialize has not succeeded
  // never leads to CoUninitialize.
  HRESULT result = E_FAIL;
  DWORD process = 0;
  int holders = 0;
};
// A null pointer means that no host currently holds the COM initialisation.
std::unique_ptr<CoInitializeRecord>& ComRecord() {
  static std::unique_ptr<CoInitializeRecord> record;
  return record;
}

// Raised only while RunScript is executing, not for the whole life of a host.
int g_runningHosts = 0;

// The message of a script error, at most 1023 characters as the box's
// buffer holds.
constexpr size_t kMessageCapacity = 1024;

std::wstring Text(BSTR text) { return text != nullptr ? std::wstring(velt::platform::BstrView(text)) : std::wstring(); }

// Ties the count to a scope, so it drops again on every way out of RunScript, an exception
// included.
class RunningHost {
 public:
  RunningHost() { ++g_runningHosts; }
  ~RunningHost() { --g_runningHosts; }
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;
};

}  // namespace

CVELTExpScriptEngine::CVELTExpScriptEngine() = default;

CVELTExpScriptEngine::~CVELTExpScriptEngine() {
  // A host destroyed without Close (its engine could not be made) still
  // gives back what it took.
  if (m_engine != nullptr || m_parser != nullptr || !m_items.empty()) Close();
  // Does nothing after Close. It matters for a host that joined the COM record but got no engine,
  // for which the destructor may not have called Close.
  ReleaseComRecord();
  // Close gives up the objects but leaves the entries in place, so their names are freed here,
  // once.
  for (NamedItem& item : m_items) SysFreeString(item.name);
}

HRESULT CVELTExpScriptEngine::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (riid == IID_IUnknown || riid == IID_IActiveScriptSite)
    *ppvObject = static_cast<IActiveScriptSite*>(this);
  else if (riid == IID_IActiveScriptSiteWindow)
    *ppvObject = static_cast<IActiveScriptSiteWindow*>(&m_window);
  else
    return E_NOINTERFACE;
  // The reference is counted on the host even when the pointer handed out is that of its m_window
  // member.
  AddRef();
  return S_OK;
}

ULONG CVELTExpScriptEngine::AddRef() { return ++m_refs; }

ULONG CVELTExpScriptEngine::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT CVELTExpScriptEngine::GetLCID(LCID* plcid) {
  if (plcid != nullptr) *plcid = 9;
  return S_OK;
}

HRESULT CVELTExpScriptEngine::GetItemInfo(LPCOLESTR pstrName, DWORD dwReturnMask, IUnknown** ppiunkItem,
                                          ITypeInfo** ppti) {
  // Only the outputs named in the mask are touched, and they are cleared first, so an unknown name
  // leaves a null item behind an S_OK.
  if ((dwReturnMask & SCRIPTINFO_IUNKNOWN) && ppiunkItem != nullptr) *ppiunkItem = nullptr;
  if ((dwReturnMask & SCRIPTINFO_ITYPEINFO) && ppti != nullptr) *ppti = nullptr;
  if (pstrName == nullptr) return S_OK;
  const std::wstring_view name(pstrName);
  for (const NamedItem& item : m_items) {
    if (velt::platform::BstrView(item.name) != name) continue;
    if ((dwReturnMask & SCRIPTINFO_IUNKNOWN) && ppiunkItem != nullptr && item.object != nullptr) {
      *ppiunkItem = item.object;
      // The engine receives a reference of its own, separate from the one the host keeps until
      // Close.
      item.object->AddRef();
    }
  }
  return S_OK;
}

HRESULT CVELTExpScriptEngine::GetDocVersionString(BSTR* pbstrVersion) {
  if (pbstrVersion != nullptr) *pbstrVersion = SysAllocString(L"");
  return S_OK;
}

HRESULT CVELTExpScriptEngine::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) { return S_OK; }
HRESULT CVELTExpScriptEngine::OnStateChange(SCRIPTSTATE) { return S_OK; }
HRESULT CVELTExpScriptEngine::OnEnterScript() { return S_OK; }
HRESULT CVELTExpScriptEngine::OnLeaveScript() { return S_OK; }

HRESULT CVELTExpScriptEngine::SiteWindow::GetWindow(HWND* phwnd) {
  if (phwnd != nullptr) *phwnd = GetDesktopWindow();
  return S_OK;
}

HRESULT CVELTExpScriptEngine::OnScriptError(IActiveScriptError* pscripterror) {
  if (pscripterror == nullptr) return S_OK;
  DWORD context = 0;
  ULONG line = 0;
  LONG column = 0;
  BSTR lineText = nullptr;
  EXCEPINFO info{};
  pscripterror->GetSourcePosition(&context, &line, &column);
  pscripterror->GetSourceLineText(&lineText);
  pscripterror->GetExceptionInfo(&info);
  std::wstring message = Text(info.bstrSource) + L"\n[Line: " + std::to_wstring(static_cast<int>(line)) + L"] " +
                         Text(info.bstrDescription) + L"\n" + Text(lineText);
  if (message.size() >= kMessageCapacity) message.resize(kMessageCapacity - 1);
  // The strings were handed over by the error object and are freed here; `message` already holds
  // copies of them.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  SysFreeString(lineText);
  MessageBoxW(GetDesktopWindow(), message.c_str(), L"Error", MB_SETFOREGROUND);
  return S_OK;
}

HRESULT CVELTExpScriptEngine::CreateEngine() {
  CLSID clsid{};
  // Looked up first, so that a machine without the class leaves the COM record untouched.
  if (FAILED(CLSIDFromProgID(L"VBScript", &clsid))) return E_FAIL;
  std::unique_ptr<CoInitializeRecord>& record = ComRecord();
  // The first host initialises COM; a host started from within a running script finds the record
  // and only joins it.
  if (!record) {
    record = std::make_unique<CoInitializeRecord>();
    record->process = CoGetCurrentProcess();
    record->result = CoInitialize(nullptr);
  }
  // The flag makes each host count once, however often CreateEngine is called on it, to match the
  // single decrement in ReleaseComRecord.
  if (!m_usesComRecord) {
    ++record->holders;
    m_usesComRecord = true;
  }
  void* engine = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, &engine)) || engine == nullptr)
    return E_FAIL;
  m_engine = static_cast<IActiveScript*>(engine);
  void* parser = nullptr;
  // On failure m_engine stays set, which is how the destructor knows to call Close.
  if (FAILED(m_engine->QueryInterface(IID_IActiveScriptParse64, &parser)) || parser == nullptr) return E_FAIL;
  m_parser = static_cast<IActiveScriptParse64*>(parser);
  // The site is attached before items are added or text is parsed, because the engine resolves
  // names and reports errors through it.
  m_engine->SetScriptSite(this);
  m_parser->InitNew();
  return S_OK;
}

HRESULT CVELTExpScriptEngine::AddNamedItem(const wchar_t* name, IUnknown* object) {
  // No AddRef is made: the caller's reference passes to the host, and Close releases it.
  m_items.push_back({SysAllocString(name != nullptr ? name : L""), object});
  // SCRIPTITEM_GLOBALMEMBERS lets a script use the item's members without writing its name in
  // front.
  if (m_engine != nullptr)
    m_engine->AddNamedItem(name, SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE | SCRIPTITEM_GLOBALMEMBERS);
  return S_OK;
}

HRESULT CVELTExpScriptEngine::RunScript(BSTR text, const char* itemName) {
  // Clears floating-point exception flags left by earlier calculations before the script starts.
  _clearfp();
  if (m_engine == nullptr || m_parser == nullptr) return S_OK;
  // A script can start further scripts through the objects it reaches, and RunContainerScripts
  // reads this count to stop endless recursion.
  const RunningHost running;
  // The engine has to be running before the parse, so that the text's top-level code executes
  // during ParseScriptText.
  m_engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  const std::wstring item = velt::platform::FromAnsi(itemName);
  EXCEPINFO info{};
  // The result is not passed on: script errors reach the user through OnScriptError, and RunScript
  // answers S_OK either way.
  m_parser->ParseScriptText(text != nullptr ? text : L"", item.c_str(), nullptr, nullptr, 0, 0, 0, nullptr, &info);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return S_OK;
}

HRESULT CVELTExpScriptEngine::Close() {
  if (m_engine != nullptr) {
    m_engine->SetScriptState(SCRIPTSTATE_DISCONNECTED);
    m_engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
    m_engine->Close();
    m_engine->SetScriptSite(nullptr);
    m_engine->Release();
    m_engine = nullptr;
  }
  if (m_parser != nullptr) {
    m_parser->Release();
    m_parser = nullptr;
  }
  // Comes after the engine and parser are released, since CoUninitialize can unload the library
  // that holds their code.
  ReleaseComRecord();
  for (NamedItem& item : m_items) {
    if (item.object != nullptr) item.object->Release();
    // The destructor calls Close again while m_items has entries, and the null keeps the object
    // from being released twice.
    item.object = nullptr;
  }
  return S_OK;
}

void CVELTExpScriptEngine::ReleaseComRecord() {
  if (!m_usesComRecord) return;
  m_usesComRecord = false;
  std::unique_ptr<CoInitializeRecord>& record = ComRecord();
  // With an outer and a nested host the count is 2: the inner release leaves 1 and returns, and
  // the outer one reaches 0 and goes on to undo the initialisation.
  if (!record || --record->holders > 0) return;
  // Undone only on the thread that made it, and only when it succeeded.
  if (record->result != E_FAIL && record->process == CoGetCurrentProcess() && SUCCEEDED(record->result)) {
    CoUninitialize();
    record->result = E_FAIL;
  }
  // Dropping the record makes the next host initialise COM afresh.
  record.reset();
}

namespace velt {

int ScriptNestingDepth() { return g_runningHosts; }
bool ComInitialisationRecordExists() { return ComRecord() != nullptr; }

HRESULT RunContainerScripts(KR_Containable* node, const std::string& itemName, const std::vector<std::wstring>& texts) {
  // This run is not counted yet, so reaching the limit already refuses it, before a host or engine
  // is made.
  if (g_runningHosts >= kMaxScriptNesting) return kScriptNestingTooDeep;
  // Counted by the creator, who keeps its reference and destroys the host.
  std::unique_ptr<CVELTExpScriptEngine> host(new CVELTExpScriptEngine);
  // Leaving early destroys the host, and its destructor gives back whatever CreateEngine had
  // acquired.
  if (FAILED(host->CreateEngine())) return E_FAIL;
  const std::wstring item = velt::platform::FromAnsi(itemName.c_str());
  host->AddNamedItem(item.c_str(), static_cast<IDispatch*>(new KR_COMWrapper(node, false)));
  // All texts share one engine, and a failing text does not keep the later ones from running.
  for (const std::wstring& text : texts) {
    velt::platform::UniqueBstr bstr(velt::platform::AllocBstr(text));
    host->RunScript(bstr.get(), itemName.c_str());
  }
  // The unique_ptr deletes the host whatever its reference count, so the engine must have let go
  // of its site by then.
  host->Close();
  return S_OK;
}

}  // namespace velt
