/*
 * Answers late-bound script calls on five process-wide objects that stand above the model. A
 * script first turns a member name into a number through a per-object name table, then calls back
 * with that number, which a switch in the same object's Invoke acts on, so tables and switches
 * must agree. Four of the objects carry a current model, and handing one of them out through
 * SingletonResult rebinds it for everyone who holds it. The flowsheet object has no table and
 * passes names and calls on to its model. Members without a function here still succeed, leaving
 * the result untouched, so that scripts keep running.
 */
#include "automation/appobjects.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/comwrapper.h"
#include "automation/dispatchsupport.h"
#include "automation/nodedispatch.h"
#include "automation/valueconversion.h"
#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "foundation/userunits.h"
#include "framework/core/orxframe.h"
#include "framework/core/rtoconfig.h"
#include "framework/utils/rtosignal.h"
#include "model/krcontainer.h"
#include "model/krincrementalupdate.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

using namespace velt::automation;

namespace {

// Consulted only when the name's first letter is missing from kApplicationTable. "OpenDocument"
// therefore resolves to kUnsupported, since the table has no "o", while "Window" falls under "w",
// matches no member there and stays DISPID_UNKNOWN.
constexpr const char* kApplicationCompatibilityNames[] = {
    "OutputLogger", "FullName", "Name", "Version", "Visible", "Path", "StatusBar", "Caption", "DefaultFilePath",
    "Interactive", "Simulation", "Height", "Left", "Top", "Width", "Window", "processID", "Parent", "Configuration",
    "ActiveDocument", "WorkingFolder", "ProcessIDs", "PrintToMessageWindow", "Quit", "Msg", "NewDocument",
    "OpenDocument", "CloseDocument", "SaveDocument", "SaveDocumentAs", "Minimize", "Maximize", "Restore", "Activate",
    "SetUp", "ClearApplicationData", "AddEventSink", "RemoveEventSink", "ApplicationData", "ForceWorkingFolder40",
};

// Shared by the document and simulation objects, whose tables cover different letters, so the same
// name can resolve differently. "UOM" is a real member of the document but resolves to
// kUnsupported on the simulation, whose table has no "u".
constexpr const char* kDocumentCompatibilityNames[] = {
    "Problem", "Flowsheet", "Application", "Copy", "Pastelink", "OutputLogger", "Options", "FullName", "Name",
    "Parent", "Saved", "Degrees", "Equations", "RunMode", "RunNumber", "SpecState", "State", "Termination", "Time",
    "Variables", "Results", "WriteBack", "Synchronizing", "UOM", "EndTime", "LeastSquaresObjective",
    "CovarianceMatrix", "CorrelationMatrix", "CorrelationMatrixPresent", "CovarianceMatrixPresent",
    "DeviationArrayPresent", "CommunicationInterval", "Successful", "FlowsheetWindow", "FlowsheetView",
    "FlowsheetModified", "IsModified", "ScriptIsRunning", "Homotopy", "FixedHeteroscedasticity", "EstimationRunState",
    "EndStepCount", "EstimatedVariables", "DefaultTimeUnit", "ExperimentTimeUnit", "DisplayTime", "ShowWindow",
    "SetSolverProperty", "GetSolverProperty", "Close", "OpenTextFile", "LaunchFormView", "RegisterVariable",
    "DeregisterVariable", "NewExperiment", "AddExperiment", "AddEstimateVariable", "GetEstimatedVariableValue",
    "GetEstimatedVariableDeviation", "ResetEstimation", "Run", "Step", "Pause", "GetStatusMessage", "CreateLibrary",
    "AddSensitivityParameter", "AddSensitivityVariable", "ClearSensitivities", "EnableSensitivities",
    "DisableSensitivities", "GetSensitivityValue", "Reset", "Restart", "Optimization", "Specify", "SaveDocument",
    "SaveDocumentAs", "CDI", "Properties", "Interrupt", "LaunchAppView", "ClearDocumentData", "Correlation",
    "Covariance", "Deviation", "EstimatedValue", "DocumentData", "Heteroscedasticity", "FlowsheetWallpaperMode",
    "CloseAllForms", "OnLineLinks", "FlowsheetCenterView", "RemoveEstimateVariable", "RemoveAllEstimateVariables",
    "LaunchEstimationView", "CloseMessagesWindow", "CloseExplorerWindows", "ShowMessagesWindow", "LaunchExplorer",
    "ShowFlowsheetWindow", "ShowFlowsheetViewport", "CompileType", "CreateModel", "SetModelText", "GetModelText",
    "GetCurrentFlowsheetContext", "ExportFlowsheetAsModel", "CreateType", "CreateFolder", "RemoveFolder",
    "RemoveType", "SetTypeText", "GetTypeText", "CreateStructure", "CompileModel", "RemoveModel", "ShowEditorWindow",
    "CloseEditorWindows", "GetEstimationPredictedValues", "LastError", "ExportType",
};

// A member table filed by the lower-case first letter of its names.
struct LetterTable {
  std::string_view letters;  // the letters that have cases
  const NamedMember* members;
  size_t count;
};

// One number stands for all names found only in the compatibility lists. Invoke answers it with
// S_OK and no value, so the individual name is lost after the lookup.
constexpr DISPID kUnsupported = 8321;

// The numbers are the contract with the switch in Invoke, and a member shared between objects
// keeps one number: FullName is 8212 and Name is 8194 in three tables. Matching ignores case, so
// the spelling here does not bind scripts.
constexpr NamedMember kApplicationNamedMembers[] = {
    {"Activate", 8208}, {"ActiveDocument", 8193}, {"AppName", 8230}, {"Caption", 8209}, {"CloseDocument", 8210},
    {"DefaultFilePath", 8211}, {"FullName", 8212}, {"Height", 8213}, {"Interactive", 8214}, {"Left", 8215},
    {"Maximize", 8216}, {"Minimize", 8217}, {"msg", 8206}, {"Name", 8194}, {"NewDocument", 8218}, {"Path", 8219},
    {"PrintToMessageWindow", 8232}, {"ProcessID", 8233}, {"Quit", 8220}, {"Restore", 8221}, {"SaveDocument", 8222},
    {"SaveDocumentAs", 8223}, {"Simulation", 8224}, {"StatusBar", 8225}, {"Top", 8226}, {"Version", 8227},
    {"Visible", 8228}, {"Width", 8229}, {"WorkingFolder", 8231},
};
constexpr NamedMember kDocumentNamedMembers[] = {
    {"Application", 8192}, {"CloseAllForms", 8235}, {"CreateLibrary", 8236}, {"FullName", 8212}, {"Name", 8194},
    {"Parent", 8197}, {"Problem", 8322}, {"Saved", 8237}, {"SaveDocument", 8222}, {"SaveDocumentAs", 8223},
    {"uom", 8238},
};
// The search is linear, so the order of entries carries no meaning and a new one may go anywhere.
// A new number also needs a place in KR_Simulation::Invoke, which fails numbers it does not list.
constexpr NamedMember kSimulationNamedMembers[] = {
    {"AddSensitivityParameter", 8239}, {"AddSensitivityVariable", 8240}, {"ClearSensitivities", 8241},
    {"Correlation", 8242}, {"CorrelationMatrix", 8243}, {"CorrelationMatrixPresent", 8244}, {"Covariance", 8245},
    {"CovarianceMatrix", 8246}, {"CovarianceMatrixPresent", 8247}, {"CreateLibrary", 8236}, {"Degrees", 8248},
    {"DeviationArrayPresent", 8249}, {"DisplayTime", 8250}, {"EnableSensitivities", 8251}, {"EndStepcount", 8252},
    {"EndTime", 8253}, {"Equations", 8254}, {"EstimationRunState", 8255}, {"Flowsheet", 8256}, {"FullName", 8212},
    {"GetSensitivityValue", 8257}, {"GetAbort", 8275}, {"Interrupt", 8258}, {"Name", 8194}, {"Options", 8205},
    {"OptionNames", 8323}, {"Pause", 8259}, {"Properties", 8260}, {"Reset", 8261}, {"ResetEstimation", 8262},
    {"Restart", 8263}, {"Results", 8264}, {"Run", 8266}, {"RunMode", 8267}, {"Resume", 8265}, {"Saved", 8237},
    {"SpecState", 8268}, {"State", 8269}, {"Step", 8270}, {"Successful", 8271}, {"Termination", 8272},
    {"Time", 8273}, {"Variables", 8274},
};
constexpr NamedMember kUnitsNamedMembers[] = {
    {"AddConversion", 8327}, {"AddPhysicalQuantity", 8330}, {"AddUOMSet", 8328}, {"CorvaneBase", 8333},
    {"ConvertToBaseUOM", 8311}, {"ConvertFromBaseUOM", 8310}, {"DefaultDisplayUOM", 8332},
    {"DefineConversion", 8331}, {"SelectUOMSet", 8329},
};

// Takes the element count from the array type, so adding a member cannot leave the count behind.
// The arrays have static storage, which keeps the stored pointer valid for the life of the
// process.
template <size_t N>
constexpr LetterTable Table(std::string_view letters, const NamedMember (&members)[N]) {
  return {letters, members, N};
}

// The letter strings are kept by hand. A member whose first letter is missing from its string can
// never be found, because LookUp gives up before it scans the members.
constexpr LetterTable kApplicationTable = Table("acdfhilmnpqrstvw", kApplicationNamedMembers);
constexpr LetterTable kDocumentTable = Table("acfnpsu", kDocumentNamedMembers);
constexpr LetterTable kSimulationTable = Table("acdefginoprstv", kSimulationNamedMembers);
constexpr LetterTable kUnitsTable = Table("acds", kUnitsNamedMembers);

// An empty name yields '\0', which LookUp treats as a letter without cases, so name[0] is not read
// from an empty string.
char LowerFirst(const std::string& name) { return name.empty() ? '\0' : static_cast<char>(velt::FoldCase(name[0])); }

template <size_t N>
bool InList(const std::string& name, const char* const (&list)[N]) {
  for (const char* entry : list) {
    if (velt::EqualFolded(name.c_str(), entry)) return true;
  }
  return false;
}

// -1 for a name under a letter with cases that matches none; `hasCase`
// tells whether the letter has cases at all.
DISPID LookUp(const LetterTable& table, const std::string& name, bool& hasCase) {
  const char first = LowerFirst(name);
  hasCase = first != '\0' && table.letters.find(first) != std::string_view::npos;
  // The caller decides what a letter without cases means: three objects go on to a compatibility
  // list, and the units object reports the member as not found.
  if (!hasCase) return DISPID_UNKNOWN;
  for (size_t i = 0; i < table.count; ++i) {
    const NamedMember& m = table.members[i];
    // Comparing first letters cheaply rules out most entries before the full comparison that
    // ignores case.
    if (LowerFirst(m.name) == first && velt::EqualFolded(name.c_str(), m.name)) return m.id;
  }
  return DISPID_UNKNOWN;
}

// The null module handle asks for the executable that started the process, not the library this
// code may live in. The text comes back in upper case, which InHostEngine relies on and which
// scripts also see in FullName and Path. If the call fails, the zeroed buffer gives an empty
// string.
std::string ExecutablePath() {
  std::array<char, 260> buffer{};
  GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return UpperAscii(buffer.data());
}

// The search is case-sensitive against upper-case names, so the path must come from ExecutablePath
// or be upper-cased first.
bool InHostEngine(const std::string& path) {
  return path.find("HXMAIN.EXE") != std::string::npos || path.find("HXPROPMAIN.EXE") != std::string::npos;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// The "mmtop" value of the first key that has it, current user before
// local machine.
std::string ReadRegistryString(const char* key, const char* value) {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
    std::array<char, 260> buffer{};
    // One byte less than the buffer is offered, because a registry string may be stored without
    // its terminator. The last zero byte then still ends the text. A value longer than 259 bytes
    // makes the query fail, and the next root is tried.
    DWORD size = static_cast<DWORD>(buffer.size() - 1);
    const LSTATUS status =
        RegQueryValueExA(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size);
    // Closing before the status is looked at covers both the found and the not-found path.
    RegCloseKey(opened);
    // A value that exists but is empty also ends the search here, without a look at the local
    // machine. HostInstallFolder then treats it as missing and moves on to its next key.
    if (status == ERROR_SUCCESS) return buffer.data();
  }
  return {};
}

// The flag chooses where the search starts: with true the 20.0 key is tried first, with false it
// begins at 13.2 and 20.0 is not considered. The first non-empty folder wins, and an empty string
// means none was found.
std::string HostInstallFolder(bool withNewest) {
  static constexpr const char* kKeys[] = {"SOFTWARE\\Brevanto\\Corvane\\20.0\\mm", "SOFTWARE\\Brevanto\\Corvane\\13.2\\mm",
                                          "SOFTWARE\\Brevanto\\Corvane\\13.1\\mm"};
  for (size_t i = withNewest ? 0 : 1; i < std::size(kKeys); ++i) {
    std::string folder = ReadRegistryString(kKeys[i], "mmtop");
    if (!folder.empty()) return folder;
  }
  return {};
}

// Inside the host engine the name is fixed; elsewhere it is the executable's base name in upper
// case. Only the last extension is dropped, so C:\TOOLS\MODEL.RUN.EXE gives MODEL.RUN. A name
// whose only dot comes first is kept whole rather than cut to nothing.
std::string ApplicationName() {
  const std::string path = ExecutablePath();
  if (InHostEngine(path)) return "Corvane";
  const size_t separator = LastSeparator(path);
  const std::string base = separator == std::string::npos ? path : path.substr(separator + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// The run control of the frame behind an adapter in a run that is not
// steady state; null otherwise.
ORXRunControl* RunControlOf(ORXVELTExp* adapter) {
  // Run mode 2 is the one the RunMode member reports as "Steady State". Callers take null as
  // nothing to control: pausing and resuming then do nothing, and Time reads 0.0.
  if (adapter == nullptr || adapter->RunMode() == 2) return nullptr;
  ORXFrame* frame = FrameOf(adapter->HostContainer());
  return frame != nullptr ? frame->run_control() : nullptr;
}

KR_IncrementalUpdate* ControllerOf(KR_Containable* model) { return model != nullptr ? model->UpdateController() : nullptr; }

// The block adapter behind a controller, null for any other controller.
ORXVELTExp* AdapterOf(KR_IncrementalUpdate* controller) {
  return controller != nullptr && controller->IsBlockAdapter() ? dynamic_cast<ORXVELTExp*>(controller) : nullptr;
}

// The message travels as an argument to "%s", so a percent sign in it is not read as a format. A
// null message passes a null format, which leaves the error without text from here.
HRESULT Refuse(EXCEPINFO* info, HRESULT code, const char* message) {
  return ReportDispatchError(info, code, message != nullptr ? "%s" : nullptr, message);
}

}  // namespace

// --- common slots ----------------------------------------------------------------

HRESULT KR_AutomationSingleton::QueryInterface(REFIID riid, void** ppvObject) {
  return AnswerDispatch(this, riid, ppvObject);
}

ULONG KR_AutomationSingleton::AddRef() { return ++m_refs; }
// The count stops at zero, so one Release too many does not wrap round to 4294967295. The objects
// belong to Singleton, and the count does not decide their lifetime.
ULONG KR_AutomationSingleton::Release() { return m_refs > 0 ? --m_refs : 0; }

// --- singletons --------------------------------------------------------------------

namespace {

// Each type gets its own function-local static, which the language initialises once even when
// several threads ask first at the same moment. The unique_ptr owns the object and destroys it
// with the other statics, whatever the reference count says.
template <typename T>
T* Singleton() {
  static const std::unique_ptr<T> object = std::make_unique<T>();
  return object.get();
}

}  // namespace

KR_Application* GetApplicationObject() { return Singleton<KR_Application>(); }
KR_ActiveDocument* GetActiveDocumentObject() { return Singleton<KR_ActiveDocument>(); }
KR_Simulation* GetSimulationObject() { return Singleton<KR_Simulation>(); }
KR_Flowsheet* GetFlowsheetObject() { return Singleton<KR_Flowsheet>(); }
KR_UOMTable* GetUOMTableObject() { return Singleton<KR_UOMTable>(); }

namespace velt::automation {

// The model is set before the result is checked, so a call with a null result still rebinds the
// object. The added reference belongs to the VARIANT and is given back when its holder clears it.
// VariantInit does not release earlier contents, so the result must not own anything on entry.
void SingletonResult(VARIANT* result, KR_ModelSingleton* object, KR_Containable* model) {
  object->SetModel(model);
  if (result == nullptr) return;
  object->AddRef();
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
}

KR_Containable* ModelOfOwner(KR_Containable* owner) {
  KR_Containable* container = owner != nullptr ? owner->Container() : nullptr;
  return container != nullptr ? container->Containment() : nullptr;
}

HRESULT ApplicationResult(const DISPPARAMS* params, WORD flags, VARIANT* result, EXCEPINFO* info,
                          KR_Containable* owner) {
  if (IsPut(flags)) return ReportDispatchError(info, E_FAIL, nullptr);
  if (DispArgs(params).IndexCount() > 0) return DISP_E_BADPARAMCOUNT;
  // The check for a null result stands in front of SingletonResult, so a caller who wants no
  // answer does not rebind the shared application object.
  if (result != nullptr) SingletonResult(result, GetApplicationObject(), ModelOfOwner(owner));
  return S_OK;
}

}  // namespace velt::automation

// --- application ---------------------------------------------------------------------

HRESULT KR_Application::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  // An unusable request is the one case that fails here. An unknown name returns S_OK with
  // DISPID_UNKNOWN in the slot, so the caller must look at the number and not just at the return
  // code. One slot is written, however many names were passed.
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  bool hasCase = false;
  DISPID id = LookUp(kApplicationTable, name, hasCase);
  if (!hasCase && InList(name, kApplicationCompatibilityNames)) id = kUnsupported;
  rgDispId[0] = id;
  return S_OK;
}

HRESULT KR_Application::Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                               EXCEPINFO* pExcepInfo, UINT*) {
  return GuardedCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    const bool put = IsPut(wFlags);
    const bool hasArgs = args.IndexCount() > 0;
    // Shared path for members that answer text. A put is refused first, then arguments are
    // rejected. The text is built last and only if there is somewhere to put it, which spares the
    // registry and path lookups when no result is wanted.
    auto text = [&](const char* putMessage, auto&& make) -> HRESULT {
      if (put) return Refuse(pExcepInfo, E_FAIL, putMessage);
      if (hasArgs) return DISP_E_BADPARAMCOUNT;
      if (pVarResult != nullptr) WriteText(pVarResult, make().c_str());
      return S_OK;
    };
    switch (id) {
      case 8193:
        // The document is handed its own current model again, so this get leaves its binding as it
        // was. The Simulation member below differs: it passes the application's model on.
        if (!put && pVarResult != nullptr) SingletonResult(pVarResult, GetActiveDocumentObject(), GetActiveDocumentObject()->Model());
        return S_OK;
      case 8194: return text(nullptr, [] { return ApplicationName(); });
      case 8206:
      case 8232:
      // The three numbers share one action, and the access flags are not looked at, so a put with
      // a string prints it just as a call does.
      case 8234: {
        std::string message;
        if (!ReadStringArgument(args.Index(0), message)) return Refuse(pExcepInfo, 0, "String argument expected for Msg");
        // Printing through "%s" keeps percent signs in the script's text literal.
        TqPrint(0, "%s\n", message.c_str());
        return S_OK;
      }
      case 8212:
        return text("FullName is a method not property", [] {
          const std::string path = ExecutablePath();
          if (!InHostEngine(path)) return path;
          // In the host engine the answer names hxwn.exe in the install folder, not the engine
          // process that is running. Without a folder it is an empty string instead of a bare
          // "\hxwn.exe".
          const std::string folder = HostInstallFolder(true);
          return folder.empty() ? std::string() : folder + "\\hxwn.exe";
        });
      case 8219:
        return text("Path is a method not property", [] {
          const std::string path = ExecutablePath();
          // The folder comes from the search that leaves out the 20.0 key, unlike the one behind
          // FullName, so the two members can name different installations.
          if (InHostEngine(path)) return HostInstallFolder(false);
          const size_t separator = LastSeparator(path);
          // The separator itself is dropped: C:\TOOLS\RUN.EXE gives C:\TOOLS, and C:\RUN.EXE gives
          // C: with no backslash.
          return separator == std::string::npos ? std::string() : path.substr(0, separator);
        });
      case 8224:
        if (!put && pVarResult != nullptr) SingletonResult(pVarResult, GetSimulationObject(), Model());
        return S_OK;
      case 8227: return text("Version is a method not property", [] { return std::string("38.0"); });
      // Fixed text, whereas Name depends on the running executable when outside the host engine.
      case 8230: return text(nullptr, [] { return std::string("Corvane"); });
      case 8231:
        return text(nullptr, [] {
          std::array<char, 260> buffer{};
          // On success the call returns the length without the terminator, and when the buffer is
          // too small it returns the size needed. A directory of 259 characters returns 259 and
          // fits; one of 260 returns 261 and gives an empty string. A failure returns 0 and leaves
          // the zeroed buffer, which is empty too.
          return GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data()) < buffer.size()
                     ? std::string(buffer.data())
                     : std::string();
        });
      case 8233:
        if (put) return Refuse(pExcepInfo, E_FAIL, "ProcessID is a method not property");
        if (hasArgs) return DISP_E_BADPARAMCOUNT;
        if (pVarResult != nullptr) WriteInt(pVarResult, static_cast<int>(GetCurrentProcessId()));
        return S_OK;
      // Known names without a function in this process. Gets, puts and calls alike succeed, and
      // the result is left as the caller passed it.
      case 8208: case 8209: case 8210: case 8211: case 8213: case 8214: case 8215: case 8216: case 8217:
      case 8218: case 8220: case 8221: case 8222: case 8223: case 8225: case 8226: case 8228: case 8229:
      case kUnsupported:
        return S_OK;
      default:
        // A name that resolved to DISPID_UNKNOWN ends here, so a misspelt member fails at the call
        // and not at the name lookup.
        return E_FAIL;
    }
  });
}

// --- document ------------------------------------------------------------------------

HRESULT KR_ActiveDocument::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  bool hasCase = false;
  DISPID id = LookUp(kDocumentTable, name, hasCase);
  if (!hasCase && InList(name, kDocumentCompatibilityNames)) id = kUnsupported;
  rgDispId[0] = id;
  return S_OK;
}

HRESULT KR_ActiveDocument::Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                  EXCEPINFO* pExcepInfo, UINT*) {
  return GuardedCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    const bool put = IsPut(wFlags);
    switch (id) {
      case 8192:
        // The document's model becomes the application's model. This is how a script that starts
        // from the document reaches a simulation object bound to the same model.
        if (!put && pVarResult != nullptr) SingletonResult(pVarResult, GetApplicationObject(), Model());
        return S_OK;
      case 8212:
        if (put) return Refuse(pExcepInfo, E_FAIL, "FullName is a method not property");
        if (args.IndexCount() > 0) return DISP_E_BADPARAMCOUNT;
        if (pVarResult != nullptr) WriteText(pVarResult, "");
        return S_OK;
      case 8238:
        if (!put && pVarResult != nullptr) {
          // The units object speaks for no model and is not a KR_ModelSingleton, so
          // SingletonResult cannot serve it. The reference and the VARIANT are set up by hand in
          // the same way, and the caller releases that reference.
          GetUOMTableObject()->AddRef();
          VariantInit(pVarResult);
          pVarResult->vt = VT_DISPATCH;
          pVarResult->pdispVal = GetUOMTableObject();
        }
        return S_OK;
      case 8322:
        if (put) return Refuse(pExcepInfo, E_FAIL, nullptr);
        if (args.IndexCount() > 0) return DISP_E_BADPARAMCOUNT;
        // Without a model the call still succeeds, and the result stays untouched.
        if (pVarResult != nullptr && Model() != nullptr) WrapperResult(pVarResult, Model());
        return S_OK;
      default:
        // More lenient than the application object: numbers not handled above succeed without a
        // value, including DISPID_UNKNOWN from a name that was not found.
        return S_OK;
    }
  });
}

// --- simulation ----------------------------------------------------------------------

HRESULT KR_Simulation::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  bool hasCase = false;
  DISPID id = LookUp(kSimulationTable, name, hasCase);
  if (!hasCase && InList(name, kDocumentCompatibilityNames)) id = kUnsupported;
  rgDispId[0] = id;
  return S_OK;
}

HRESULT KR_Simulation::Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                              EXCEPINFO* pExcepInfo, UINT*) {
  return NodeDispatchCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    const bool put = IsPut(wFlags);
    const bool hasArgs = args.IndexCount() > 0;
    KR_Containable* model = Model();
    // A null controller counts as no model, as a gone model does.
    KR_IncrementalUpdate* controller = ControllerOf(model);
    ORXVELTExp* adapter = AdapterOf(controller);
    // Sorts a read into 0 for go ahead, 1 for a put, 2 for unwanted arguments and 3 for nothing to
    // answer or nowhere to put it. Misuse is tested before the controller, so a script hears of it
    // even with no model. After 0, both the controller and the result pointer are known to be
    // non-null.
    auto needsModel = [&](const char* putMessage) -> int {
      if (put) return 1;
      if (hasArgs) return 2;
      return controller == nullptr || pVarResult == nullptr ? 3 : 0;
    };
    // Turns the non-zero states into return codes. State 3 becomes S_OK, so a missing model looks
    // to the script like a call without a value, not like an error.
    auto early = [&](int state, const char* putMessage) -> HRESULT {
      return state == 1 ? Refuse(pExcepInfo, E_FAIL, putMessage) : (state == 2 ? DISP_E_BADPARAMCOUNT : S_OK);
    };
    switch (id) {
      case 8248:
      case 8268: {
        const char* message = id == 8248 ? "Degrees is a method not property" : nullptr;
        if (const int state = needsModel(message); state != 0) return early(state, message);
        // Only a block adapter counts degrees of freedom.
        if (adapter == nullptr) return S_OK;
        // A DOF not yet known gives no answer rather than a marker.
        const std::optional<int32_t> dof = adapter->KnownDegreesOfFreedom();
        if (!dof) return S_OK;
        if (id == 8248) {
          WriteInt(pVarResult, *dof);
        } else {
          // The sign of the count decides: 0 is "Complete", -2 is "OverFixed" and 3 is
          // "UnderFixed". Degrees returns the same number as it is.
          WriteText(pVarResult, *dof == 0 ? "Complete" : (*dof < 0 ? "OverFixed" : "UnderFixed"));
        }
        return S_OK;
      }
      case 8254: {
        // State 3 is let through on purpose of the checks below, because the equation count comes
        // from the model itself and needs no controller. The result pointer must therefore be
        // tested again.
        if (const int state = needsModel("Equations is a method not property"); state == 1 || state == 2) {
          return early(state, "Equations is a method not property");
        }
        auto* type = dynamic_cast<KR_ModelType*>(model);
        if (type != nullptr && pVarResult != nullptr) WriteInt(pVarResult, type->EqnCount());
        return S_OK;
      }
      case 8256:
        // Binds the flowsheet object to this simulation's model. The model may be null, and the
        // flowsheet then resolves names to DISPID_UNKNOWN and fails calls.
        if (!put && pVarResult != nullptr) SingletonResult(pVarResult, GetFlowsheetObject(), model);
        return S_OK;
      case 8259:
      case 8265:
        if (put) return Refuse(pExcepInfo, E_FAIL, id == 8259 ? "Pause is a method not property" : "Resume is a method not property");
        if (hasArgs) return DISP_E_BADPARAMCOUNT;
        if (ORXRunControl* control = RunControlOf(adapter))
          control->set_pause(id == 8259 ? ORXRunControl::kPaused : ORXRunControl::kRunning);
        return S_OK;
      case 8261: {
        if (put) return Refuse(pExcepInfo, E_FAIL, "Reset is a method not property");
        if (args.IndexCount() > 1) return DISP_E_BADPARAMCOUNT;
        // Without an argument every bit is set, so the reset is not narrowed to one kind of
        // assignment.
        unsigned mask = 0xFFFFFFFFu;
        if (args.IndexCount() == 1) {
          std::string name;
          // Here the number beside each name is a bit of the mask and not a member number. Reset
          // "upper" gives mask 8. One name is accepted per call, so a script cannot combine kinds.
          static constexpr NamedMember kMasks[] = {{"value", 2}, {"spec", 1}, {"lower", 4}, {"upper", 8}, {"scale", 16}, {"units", 32}};
          bool found = false;
          if (ReadStringArgument(args.Index(0), name)) {
            for (const NamedMember& m : kMasks) {
              if (velt::EqualFolded(name.c_str(), m.name)) {
                mask = static_cast<unsigned>(m.id);
                found = true;
              }
            }
          }
          // An argument that is not a string and a name outside the list end the same way, before
          // anything is retracted.
          if (!found) return DISP_E_PARAMNOTFOUND;
        }
        // The retracted values reach the host records of the form the
        // script runs in.
        if (controller != nullptr)
          model->RetractNonModelAssignment(KR_IncrementalUpdate::Acting(controller), 0xBE000000u, 1, mask);
        return S_OK;
      }
      case 8267: {
        if (put) {
          const VARIANT* value = args.PutValue();
          if (value == nullptr) return DISP_E_BADPARAMCOUNT;
          KR_Value text;
          const HRESULT hr = VariantToValue(value, &text, TQValue::kString);
          // The return code reports only the conversion of the value. With no controller a valid
          // text still succeeds and changes nothing.
          if (SUCCEEDED(hr) && controller != nullptr) {
            controller->SetRunMode(text.String(), true);
            // Follows SetRunMode so that the structural change happens after the new mode has been
            // passed on.
            controller->PerformStructuralChange();
          }
          return hr;
        }
        if (hasArgs) return DISP_E_BADPARAMCOUNT;
        if (controller == nullptr || pVarResult == nullptr) return S_OK;
        const int mode = controller->RunMode();
        WriteText(pVarResult, mode == 0 ? "Dynamic" : mode == 1 ? "Initialization" : mode == 2 ? "Steady State" : "Unknown");
        return S_OK;
      }
      case 8271: {
        if (const int state = needsModel("Successful is a method not property"); state != 0) {
          return early(state, "Successful is a method not property");
        }
        const char* status = controller->SMStatus();
        // A null status counts as not successful, and the comparison ignores case.
        WriteBool(pVarResult, status != nullptr && velt::EqualFolded(status, "Converged"));
        return S_OK;
      }
      case 8273:
        if (put) return Refuse(pExcepInfo, E_FAIL, "Time is a method not property");
        if (hasArgs) return DISP_E_BADPARAMCOUNT;
        if (pVarResult != nullptr) {
          VariantInit(pVarResult);
          pVarResult->vt = VT_R8;
          // Set before the run control is asked, so the script reads a number even where there is
          // none, as in a steady-state run.
          pVarResult->dblVal = 0.0;
          if (const ORXRunControl* control = RunControlOf(adapter)) control->store_time(pVarResult->dblVal);
        }
        return S_OK;
      case 8275:
        if (pVarResult != nullptr) WriteBool(pVarResult, rtosignal_ctrlc_pressed() != 0);
        return S_OK;
      default:
        // Rejects DISPID_UNKNOWN and numbers outside this range before the list of accepted
        // members is searched.
        if (id < 8194 || id > 8323) return E_FAIL;
        switch (id) {
          case 8194: case 8205: case 8212: case 8236: case 8237: case 8249: case 8250: case 8251: case 8252:
          case 8253: case 8255: case 8257: case 8258: case 8260: case 8262: case 8263: case 8264: case 8266:
          case 8269: case 8270: case 8272: case 8274: case kUnsupported: case 8323:
            return S_OK;
          default:
            // The block 8239 to 8247 holds the sensitivity, correlation and covariance members,
            // which succeed without a value. Other numbers inside the outer range fail, such as
            // 8322, which belongs to the document's Problem.
            return id >= 8239 && id <= 8247 ? S_OK : E_FAIL;
        }
    }
  });
}

// --- flowsheet -----------------------------------------------------------------------

HRESULT KR_Flowsheet::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  KR_Containable* model = Model();
  // The numbers returned are the model's own, so they mean something only while the flowsheet
  // stays bound to a model that understands them.
  if (model != nullptr) return model->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  if (rgDispId != nullptr) rgDispId[0] = DISPID_UNKNOWN;
  return S_OK;
}

HRESULT KR_Flowsheet::Invoke(DISPID id, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return NodeDispatchCall([&]() -> HRESULT {
    KR_Containable* model = Model();
    if (model == nullptr) return E_FAIL;
    const DispArgs args(pDispParams);
    // Only a plain one-argument read of Resolve with a place for the answer is handled here. Its
    // path starts with the model's own name, which has to be stripped before the model can search
    // for the rest.
    if (id == 8278 && !IsPut(wFlags) && args.IndexCount() == 1 && pVarResult != nullptr) {
      std::string path;
      VariantToString(args.Index(0), path);
      const std::string name = model->Name() != nullptr ? model->Name() : "";
      // The model's name must lead the path, ignoring case. For a model named Plant, "plant" gives
      // the model itself, "Plant.Feed.T" skips the name and one separator and looks up "Feed.T",
      // and "Plant." has nothing left to look up and fails.
      const bool ours = path.size() >= name.size() && velt::EqualFolded(path.substr(0, name.size()).c_str(), name.c_str());
      // The model's name alone names the model itself.
      KR_Containable* found = !ours ? nullptr
                              : path.size() == name.size() ? model
                              : path.size() > name.size() + 1 ? model->FindProperty(path.c_str() + name.size() + 1)
                                                              : nullptr;
      if (found == nullptr) return ReportDispatchError(pExcepInfo, E_FAIL, "Unable to resolve path");
      WrapperResult(pVarResult, found);
      return S_OK;
    }
    // Everything else, a put on Resolve included, is the model's to answer
    // (so a refused put is reported once, by the model).
    return model->Invoke(id, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  });
}

// --- units ----------------------------------------------------------------------------

HRESULT KR_UOMTable::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  bool hasCase = false;
  rgDispId[0] = LookUp(kUnitsTable, name, hasCase);
  // The slot is filled in both cases, but the return code differs. "AddFoo" falls under a known
  // letter and returns S_OK with DISPID_UNKNOWN, while "Foo" returns DISP_E_MEMBERNOTFOUND.
  return hasCase ? S_OK : DISP_E_MEMBERNOTFOUND;
}

HRESULT KR_UOMTable::Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                            EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return GuardedCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    switch (id) {
      case 8310: case 8311: case 8327: case 8328: case 8329: case 8332: case 8333:
        return S_OK;
      case 8330: {
        if (IsPut(wFlags)) return Refuse(pExcepInfo, E_FAIL, "AddPhysicalQuantity is a method not property");
        if (args.IndexCount() < 2) return DISP_E_BADPARAMCOUNT;
        velt::platform::ScopedVariant name, base, first, second;
        HRESULT hr = GetDispArgument(pDispParams, 0, VT_BSTR, name.get(), puArgErr);
        if (SUCCEEDED(hr)) hr = GetDispArgument(pDispParams, 1, VT_BSTR, base.get(), puArgErr);
        // The third and fourth arguments are optional and are passed on as 0 when absent. The
        // chain stops at the first argument that cannot be fetched, so nothing is added from a
        // partly read call.
        if (SUCCEEDED(hr) && args.IndexCount() > 2) hr = GetDispArgument(pDispParams, 2, VT_I4, first.get(), puArgErr);
        if (SUCCEEDED(hr) && args.IndexCount() > 3) hr = GetDispArgument(pDispParams, 3, VT_I4, second.get(), puArgErr);
        if (FAILED(hr)) return hr;
        // The converted strings are temporaries that live until this whole statement ends, so the
        // pointers stay valid during the call but not beyond it.
        const HRESULT added = AddUserPhysicalQuantity(velt::ProcessUserUnitsTable(),
                                                      velt::platform::BstrToUtf8(name->bstrVal).c_str(),
                                                      velt::platform::BstrToUtf8(base->bstrVal).c_str(),
                                                      args.IndexCount() > 2 ? first->lVal : 0,
                                                      args.IndexCount() > 3 ? second->lVal : 0);
        // A quantity that could not be added is reported as False in the result while the call
        // itself succeeds, so a script has to test the answer to notice.
        if (pVarResult != nullptr) WriteBool(pVarResult, added == S_OK);
        return S_OK;
      }
      case 8331: {
        if (IsPut(wFlags)) return Refuse(pExcepInfo, E_FAIL, nullptr);
        // All four arguments are required here, with no defaults for factor and offset.
        if (args.IndexCount() != 4) return DISP_E_BADPARAMCOUNT;
        velt::platform::ScopedVariant quantity, unit, factor, offset;
        HRESULT hr = GetDispArgument(pDispParams, 0, VT_BSTR, quantity.get(), puArgErr);
        if (SUCCEEDED(hr)) hr = GetDispArgument(pDispParams, 1, VT_BSTR, unit.get(), puArgErr);
        if (SUCCEEDED(hr)) hr = GetDispArgument(pDispParams, 2, VT_R8, factor.get(), puArgErr);
        if (SUCCEEDED(hr)) hr = GetDispArgument(pDispParams, 3, VT_R8, offset.get(), puArgErr);
        if (FAILED(hr)) return hr;
        const HRESULT added = AddUserUnit(velt::ProcessUserUnitsTable(),
                                          velt::platform::BstrToUtf8(quantity->bstrVal).c_str(),
                                          velt::platform::BstrToUtf8(unit->bstrVal).c_str(), factor->dblVal,
                                          offset->dblVal);
        // As with AddPhysicalQuantity, a result other than S_OK reaches the script as False and
        // not as an error.
        if (pVarResult != nullptr) WriteBool(pVarResult, added == S_OK);
        return S_OK;
      }
      default:
        return E_FAIL;
    }
  });
}
