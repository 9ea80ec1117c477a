// Name dispatch of containers (models, structures, ports and every other
// container) and of arrays: the member table, children by name and number,
// and the scripts a model publishes.
#include <array>
#include <cstring>
#include <string>

#include "automation/appobjects.h"
#include "automation/comwrapper.h"
#include "automation/scripthost.h"
#include "automation/dispatchsupport.h"
#include "automation/dispids.h"
#include "automation/nodedispatch.h"
#include "automation/nodevalue.h"
#include "automation/setvaluewrapper.h"
#include "automation/typenames.h"
#include "automation/valueconversion.h"
#include "automation/variablesearch.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/krptrvector.h"
#include "foundation/tqprint.h"
#include "framework/core/rtocontainer.h"
#include "framework/core/rtoevent.h"
#include "model/krcomponentlist.h"
#include "model/krcontainer.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"
#include "platform/text.h"

using namespace velt::automation;

namespace {


// Children past the first 4,095 get numbers of their own, far above the
// member numbers, so that no child is ever taken for a script or member.
constexpr DISPID kHighChildBase = 0x01000000;
// The highest child number is then 0x7EFFFFFF, which keeps child numbers positive and clear of the
// negative ones that automation reserves.
constexpr int kMaxChildren = 0x7EFFFFFF - kHighChildBase;

// Position 0 becomes 1, since 0 is DISPID_VALUE. Position 4094 becomes 4095, and position 4095
// moves to the high range as 0x01000FFF. ChildPosition is the inverse, so the two must change
// together.
DISPID ChildDispId(int position) {
  return position < kDispChildLast ? position + 1 : kHighChildBase + position;
}

// The child position a DISPID names, -1 when it names no child.
int ChildPosition(DISPID id) {
  if (id >= kDispChildFirst && id <= kDispChildLast) return id - 1;
  // The lower bound is tested first, so the subtraction cannot go negative.
  if (id >= kHighChildBase && id - kHighChildBase <= kMaxChildren) return id - kHighChildBase;
  return -1;
}

// The container's members; only names whose first letter matches are
// compared.
constexpr NamedMember kContainerMembers[] = {
    {"_NewEnum", DISPID_NEWENUM},
    {"Application", kApplication},
    {"ActiveDocument", kActiveDocument},
    {"BeginLongOperation", kBeginLongOperation},
    {"Count", kCount},
    {"CreateScript", kCreateScript},
    {"DisableIncrementalUpdate", kDisableIncrementalUpdate},
    {"DeleteScript", kDeleteScript},
    {"EnableIncrementalUpdate", kEnableIncrementalUpdate},
    {"EOStatus", kEOStatus},
    {"EndLongOperation", kEndLongOperation},
    {"EditScript", kEditScript},
    {"ExportHost", kExportHost},
    {"FindMatchingVariables", kFindMatchingVariables},
    {"GetPath", kGetPath},
    {"GetScriptText", kGetScriptText},
    {"GetVariableValues", kGetVariableValues},
    {"IsKindOf", kIsKindOf},
    {"Item", DISPID_VALUE},
    {"Invoke", kInvoke},
    {"InvokeLibraryScript", kInvokeLibraryScript},
    {"msg", kMsg},
    {"Name", kName},
    {"NewStringSet", kNewStringSet},
    {"NewIntegerSet", kNewIntegerSet},
    {"NewVariableSet", kNewVariableSet},
    {"Parent", kParent},
    {"RaiseParameterChanged", kRaiseParameterChanged},
    {"RaiseVariableChanged", kRaiseVariableChanged},
    {"Resolve", kResolve},
    {"RunIncrementalUpdate", kRunIncrementalUpdate},
    {"Simulation", kActiveDocument},
    {"SolutionMode", kSolutionMode},
    {"SMStatus", kSMStatus},
    {"TypeName", kTypeName},
    {"UpdateVariables", kUpdateVariables},
};

// An empty name gives 0, which lies below the range LookUpMember accepts.
unsigned char LowerFirst(const std::string& name) { return name.empty() ? 0 : velt::FoldCase(name[0]); }

DISPID LookUpMember(const std::string& name) {
  const unsigned char first = LowerFirst(name);
  // The bounds are the lowest and highest first letters in the table after folding, '_' and 'u'. A
  // new member that begins with a later letter needs the upper bound raised, or it will not be
  // found.
  if (first < '_' || first > 'u') return DISPID_UNKNOWN;
  for (const NamedMember& member : kContainerMembers) {
    if (LowerFirst(member.name) == first && velt::EqualFolded(name.c_str(), member.name)) return member.id;
  }
  return DISPID_UNKNOWN;
}

bool WideEqualsIgnoringCase(const std::string& a, const char* b) { return velt::EqualFolded(a.c_str(), b); }

// A script of a model, by number; null past the last (and for containers
// that publish none).
const wchar_t* ScriptName(KR_Container& node, int n) {
  // Script serves two lookups: a null name asks by number, and a name with number 0 asks for the
  // text.
  auto* model = dynamic_cast<KR_ModelType*>(&node);
  return model != nullptr ? model->Script(nullptr, n) : nullptr;
}

const wchar_t* ScriptText(KR_Container& node, const wchar_t* name) {
  auto* model = dynamic_cast<KR_ModelType*>(&node);
  // A null name would turn this into the lookup by number, so it is stopped here.
  return model != nullptr && name != nullptr ? model->Script(name, 0) : nullptr;
}

// The host's object for the block whose adapter runs the node's model: the
// adapter's container 0 is asked for it.  Null without an adapter, a
// container or an object.
IUnknown* HostBlockOfController(KR_Containable& node) {
  // The pointer returned at the end is borrowed: ExportHost queries it for an interface and does
  // not release it.
  KR_IncrementalUpdate* controller = KR_IncrementalUpdate::Acting(node.UpdateController());
  if (controller == nullptr || !controller->IsBlockAdapter()) return nullptr;
  RTOContainer* inner = controller->HostContainer();
  return inner != nullptr ? inner->block_object() : nullptr;
}

// Scripts whose numbers fit the script range.
constexpr int kMaxScriptNumber = kDispScriptLast - kDispScriptFirst + 1;

// The index text of an array element a script names as child(a, b, ...).
std::string ElementPath(const KR_Containable& child, const DispArgs& args) {
  // A child named T with the arguments 2 and "A" gives T(2,A), the form FindProperty is then asked
  // for. Child calls this when there is at least one argument, which the closing parenthesis
  // depends on.
  std::string path = child.Name() != nullptr ? child.Name() : "";
  path += '(';
  for (unsigned i = 0; i < args.IndexCount(); ++i) {
    if (i > 0) path += ',';
    const VARIANT* arg = args.Index(i);
    int kind = 0;
    // Kind 1 is read as an integer and kind 3 as text. Another kind adds no text but keeps its
    // comma, so the indices after it do not shift.
    VariantKind(arg, &kind);
    if (kind == 1) {
      int n = 0;
      VariantToInteger(arg, &n);
      path += std::to_string(n);
    } else if (kind == 3) {
      std::string text;
      VariantToString(arg, text);
      path += text;
    }
  }
  if (args.IndexCount() > 0) path += ')';
  return path;
}

// The state of one Invoke call, built on the stack for that call, so a script that calls back into
// the same node gets a separate one. The raw parameters are kept beside the parsed arguments
// because NewSet and the variable searches pass them on whole.
class ContainerCall {
 public:
  ContainerCall(KR_Container& node, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info, UINT* argErr)
      : m_node(node), m_flags(flags), m_params(params), m_args(params), m_result(result), m_info(info),
        m_argErr(argErr) {}

  HRESULT Run(DISPID id);

 private:
  bool Put() const { return IsPut(m_flags); }
  bool HasArgs() const { return m_args.IndexCount() > 0; }
  // The message goes in as an argument of "%s", so a percent sign in it would not be read as a
  // format.
  HRESULT Refuse(HRESULT code, const char* message) { return ReportDispatchError(m_info, code, "%s", message); }
  KR_IncrementalUpdate* Controller() { return KR_IncrementalUpdate::Acting(m_node.UpdateController()); }
  // The controller whose queue the model's nodes wait in, which incremental
  // update holds and releases.
  KR_IncrementalUpdate* QueueController() { return m_node.UpdateController(); }

  HRESULT Name(const char* putMessage);
  HRESULT Parent();
  HRESULT IncrementalUpdate(DISPID id);
  HRESULT UpdateVariables();
  HRESULT RaiseChanged(DISPID id);
  HRESULT Count();
  HRESULT Message();
  HRESULT Resolve();
  HRESULT NewSet(uint16_t type);
  HRESULT StatusText(DISPID id);
  HRESULT GetScriptText();
  HRESULT ItemOrValue();
  HRESULT Child(int position);
  HRESULT Script(int number);
  HRESULT InvokeScript();
  HRESULT RunScript(const std::string& name, const wchar_t* text);
  HRESULT PortDirection(DISPID id, KR_PortType& port);
  HRESULT ExportHost();

  KR_Container& m_node;
  WORD m_flags;
  DISPPARAMS* m_params;
  DispArgs m_args;
  VARIANT* m_result;
  EXCEPINFO* m_info;
  UINT* m_argErr;
};

// Routes a number to its handler. Ports, children and scripts are tested before the switch because
// children and scripts occupy ranges of numbers, while the switch deals with single ones.
// GetIDsOfNames hands out the numbers, so a new member needs a name there and a case here.
HRESULT ContainerCall::Run(DISPID id) {
  // The two direction numbers have a meaning on a port; on another container they go on to the
  // tests below.
  if (auto* port = dynamic_cast<KR_PortType*>(&m_node); port != nullptr && (id == kIsInput || id == kIsOutput)) {
    return PortDirection(id, *port);
  }
  if (const int position = ChildPosition(id); position >= 0) return Child(position);
  // Script numbers start at 1, so the first number of the range is script 1. GetIDsOfNames
  // subtracts the same 1 when it forms the number.
  if (id >= kDispScriptFirst && id <= kDispScriptLast) return Script(id - kDispScriptFirst + 1);
  switch (id) {
    case kApplication:
    case kActiveDocument:
      if (Put()) return Refuse(E_FAIL, id == kApplication ? "Application is a method" : "ActiveDocument is a method");
      if (HasArgs()) return DISP_E_BADPARAMCOUNT;
      if (id == kApplication) {
        SingletonResult(m_result, GetApplicationObject(), &m_node);
      } else {
        SingletonResult(m_result, GetActiveDocumentObject(), &m_node);
      }
      return S_OK;
    case kName: return Name("Cannot assign to Name property");
    case kGetPath: return Name("GetPath is a method");
    case kTypeName:
    case kNewVariableSet:
    case kNoName8289: return S_OK;
    case kParent: return Parent();
    case kIsKindOf: return AnswerIsKindOf(m_node, m_flags, m_args, m_result, m_info);
    case kDisableIncrementalUpdate:
    case kEnableIncrementalUpdate:
    case kRunIncrementalUpdate: return IncrementalUpdate(id);
    case kCount: return Count();
    case kComponentList:
      if (m_result != nullptr) WrapperResult(m_result, m_node.ComponentList());
      return S_OK;
    case kMsg: return Message();
    case kResolve: return Resolve();
    case kUpdateVariables: return UpdateVariables();
    case kRaiseParameterChanged:
    case kRaiseVariableChanged: return RaiseChanged(id);
    case kInvoke: return InvokeScript();
    case kInvokeLibraryScript:
    case kCreateScript:
    case kEditScript:
    case kDeleteScript: return Refuse(E_NOTIMPL, "Method is not implemented");
    case kNewStringSet:
    case kNewIntegerSet:
      if (Put()) return Refuse(E_FAIL, "Invalid use of NewStringSet method");
      return NewSet(id == kNewStringSet ? TQValue::kStringSet : TQValue::kIntegerSet);
    case kSolutionMode:
    case kSMStatus:
    case kEOStatus: return StatusText(id);
    case kGetScriptText: return GetScriptText();
    case kFindMatchingVariables: return FindMatchingVariablesMember(m_node, m_flags, m_params, m_result, m_info);
    case kGetVariableValues: return GetVariableValuesMember(m_node, m_flags, m_params, m_result, m_info);
    case kExportHost: return ExportHost();
    case DISPID_NEWENUM:
      // The enumerator is made when there is a result to own it; without one, nobody would release
      // it.
      if (m_result != nullptr) EnumeratorResult(m_result, new KR_COMContainerWrapper(&m_node));
      return S_OK;
    case DISPID_VALUE: return ItemOrValue();
    // A number without a case succeeds and leaves the result as the caller prepared it.
    default: return S_OK;
  }
}

// Serves both Name and GetPath, which give the same full name and differ in the text that refuses
// an assignment.
HRESULT ContainerCall::Name(const char* putMessage) {
  if (Put()) return Refuse(E_FAIL, putMessage);
  if (HasArgs()) return DISP_E_BADPARAMCOUNT;
  if (m_result != nullptr) WriteText(m_result, FullVeltNameOf(m_node).c_str());
  return S_OK;
}

HRESULT ContainerCall::Parent() {
  if (Put()) return Refuse(E_FAIL, "Parent property is read only");
  if (HasArgs()) return DISP_E_BADPARAMCOUNT;
  KR_Containable* parent = m_node.Container();
  // A node without a container is no error: the call succeeds and the result stays untouched.
  if (parent != nullptr && m_result != nullptr) WrapperResult(m_result, parent);
  return S_OK;
}

// The host hears that a parameter (event 16) or a variable (event 18) of
// this node changed.  The event name is at most 255 characters: a longer
// one is refused rather than cut, since a cut name could name another.
HRESULT ContainerCall::RaiseChanged(DISPID id) {
  const bool variable = id == kRaiseVariableChanged;
  if (Put())
    return Refuse(E_FAIL, variable ? "RaiseVariableChanged is a method not a property."
                                   : "RaiseParameterChanged is a method not a property.");
  constexpr std::size_t kMaxEventName = 255;
  std::string name;
  HRESULT code = S_OK;
  if (HasArgs()) {
    std::string text;
    code = VariantToString(m_args.Index(0), text);
    // A failed conversion does not stop the event. It goes out with empty text in place of the
    // argument, and the script gets the conversion's code at the end.
    if (FAILED(code)) text.clear();
    if (variable) {
      char buffer[1024];
      name = m_node.FullName(buffer, static_cast<int>(sizeof buffer));
      name += '.';
    }
    // A variable event carries the node's full name as a prefix: Plant.Tank with the argument Temp
    // becomes PLANT.TANK.TEMP. A parameter event carries the argument alone, here TEMP. The length
    // is tested on the joined name, so a deep node leaves less room for the argument.
    name = UpperAscii(name + text);
    if (name.size() > kMaxEventName) return Refuse(E_INVALIDARG, "Event name is too long");
  }
  // The second argument replaces this default for variables, provided it converts to an integer. A
  // parameter event ignores it and sends 0.
  int value = variable ? 1024 : 0;
  if (variable && m_args.IndexCount() > 1) {
    int n = 0;
    if (SUCCEEDED(VariantToInteger(m_args.Index(1), &n))) value = n;
  }
  KR_IncrementalUpdate* controller = Controller();
  RTOContainer* frame = controller != nullptr ? controller->HostContainer() : nullptr;
  // A call without arguments sends a null name, not an empty one. The event also goes out when
  // there is no controller, with a null container.
  rtoevent_do_callback(variable ? 18 : 16, HasArgs() ? name.c_str() : nullptr, value, frame);
  return code;
}

// Only a model run by a block adapter has host values to take.
HRESULT ContainerCall::UpdateVariables() {
  // S_FALSE is a success code, so unexpected arguments skip the update without raising an error in
  // the script.
  if (HasArgs()) return S_FALSE;
  KR_IncrementalUpdate* controller = Controller();
  if (controller == nullptr || !controller->IsBlockAdapter() || dynamic_cast<KR_ModelType*>(&m_node) == nullptr)
    return S_OK;
  controller->UpdateValuesFromHost(&m_node);
  return S_OK;
}

HRESULT ContainerCall::IncrementalUpdate(DISPID id) {
  KR_IncrementalUpdate* controller = QueueController();
  if (controller == nullptr) return S_OK;  // no model to update
  if (id == kDisableIncrementalUpdate) {
    controller->Disable();
    return S_OK;
  }
  // EnableIncrementalUpdate and RunIncrementalUpdate both arrive here. The structural change is
  // carried out when Enable returns 0; on another result it is left for later.
  if (controller->Enable() == 0) controller->PerformStructuralChange();
  return S_OK;
}

HRESULT ContainerCall::Count() {
  if (Put()) return Refuse(E_FAIL, "Count is read only");
  // Counts the children, which is also the range of indices Item accepts; members and scripts are
  // not included.
  if (m_result != nullptr) WriteInt(m_result, m_node.ContainedObjects());
  return S_OK;
}

HRESULT ContainerCall::Message() {
  std::string text;
  if (!ReadStringArgument(m_args.Index(0), text)) return Refuse(0, "String argument expected for Msg");
  // The script's text is an argument and not the format, so percent signs in it print as they
  // stand.
  TqPrint(0, "%s", text.c_str());
  return S_OK;
}

HRESULT ContainerCall::Resolve() {
  if (Put()) return Refuse(E_FAIL, "Invalid use of Resolve method");
  if (m_args.IndexCount() != 1) return DISP_E_BADPARAMCOUNT;
  std::string path;
  if (FAILED(VariantToString(m_args.Index(0), path))) return Refuse(E_FAIL, "Unable to resolve path");
  // The path is looked up from this node. An unreadable argument and an unknown path give the same
  // error, and the lookup takes place even when the caller wants no result.
  KR_Containable* found = m_node.FindProperty(path.c_str());
  if (found == nullptr) return Refuse(E_FAIL, "Unable to resolve path");
  if (m_result != nullptr) WrapperResult(m_result, found);
  return S_OK;
}

HRESULT ContainerCall::NewSet(uint16_t type) {
  auto* set = new KR_COMSetValueWrapper(&m_node, TQValue(type));
  if (set == nullptr) return S_OK;
  // Filling comes before the hand-over, so a bad value can still be reported and the set dropped.
  const HRESULT hr = set->AddValues(m_params, m_info, m_argErr);
  // The set starts with one reference. It is released here when the filling failed or nobody takes
  // the set; otherwise it moves into the result below.
  if (FAILED(hr) || m_result == nullptr) {
    set->Release();
    return hr;
  }
  VariantInit(m_result);
  m_result->vt = VT_DISPATCH;
  m_result->pdispVal = set;
  return hr;
}

HRESULT ContainerCall::StatusText(DISPID id) {
  if (Put()) return Refuse(E_FAIL, "Property is read only");
  KR_IncrementalUpdate* controller = Controller();
  // Without a controller there is no status to tell: the call succeeds and writes nothing.
  if (controller == nullptr || m_result == nullptr) return S_OK;
  // The last branch stands for EOStatus without a test, which holds because Run sends just these
  // three numbers here.
  const char* text = id == kSolutionMode ? controller->SolutionMode()
                     : id == kSMStatus   ? controller->SMStatus()
                                         : controller->EOStatus();
  WriteText(m_result, text);
  return S_OK;
}

HRESULT ContainerCall::GetScriptText() {
  if (Put()) return Refuse(E_FAIL, "GetScriptText is a method not a property.");
  if (m_args.IndexCount() != 1) return DISP_E_BADPARAMCOUNT;
  std::string name;
  VariantToString(m_args.Index(0), name);
  const std::wstring wide = velt::platform::FromUtf8(name);
  const wchar_t* text = ScriptText(m_node, wide.c_str());
  // A container that is not a model has no scripts and ends here too, with the same message as an
  // unknown or empty script.
  if (text == nullptr || *text == L'\0') return Refuse(E_FAIL, "Script Text is Empty");
  if (m_result != nullptr) {
    VariantInit(m_result);
    m_result->vt = VT_BSTR;
    // The text belongs to the model, so the caller gets a copy of its own to free.
    m_result->bstrVal = SysAllocString(text);
  }
  return S_OK;
}

// DISPID_VALUE has two meanings: without arguments it is the node's own value, to read or assign,
// and with an argument it is the child at that index.
HRESULT ContainerCall::ItemOrValue() {
  if (!HasArgs()) {
    if (!m_node.HasValue()) return Refuse(E_FAIL, "No Value Property");
    if (Put()) {
      const VARIANT* value = m_args.PutValue();
      if (value == nullptr) return DISP_E_BADPARAMCOUNT;
      KR_Value record;  // the default assignment precedence
      // Conversion comes before assignment, so a value that does not fit leaves the node unchanged
      // and its error code goes back to the script.
      const HRESULT hr = VariantToValue(value, &record, ScriptValueType(m_node));
      if (SUCCEEDED(hr)) m_node.Assign(&record);
      return hr;
    }
    return m_result != nullptr ? NodeValueToVariant(m_node, m_result) : S_OK;
  }
  int kind = 0;
  int n = 0;
  VariantKind(m_args.Index(0), &kind);
  // Text is refused as an index here, while the Item of an array accepts it.
  if (kind != 1) return Refuse(0, "Integer value expected");
  VariantToInteger(m_args.Index(0), &n);
  // Indices count from 0: with three children 0 to 2 are valid, and -1 and 3 are out of range. The
  // lower test is needed because a script can pass a negative number.
  KR_Containable* child = n >= 0 && n < m_node.ContainedObjects() ? m_node.ContainedObject(n) : nullptr;
  if (child == nullptr) return Refuse(0, "Index out of range");
  if (m_result != nullptr) WrapperResult(m_result, child);
  return S_OK;
}

// Handles a child used as a property, as in node.child, or with indices, as in node.child(a, b),
// which names an array element.
HRESULT ContainerCall::Child(int position) {
  if (Put()) return Refuse(E_FAIL, "Cannot assign to this property");
  if (m_result == nullptr) return DISP_E_MEMBERNOTFOUND;
  // A script engine may keep a number after children were removed, so the position is tested again
  // on each call.
  KR_Containable* child = position < m_node.ContainedObjects() ? m_node.ContainedObject(position) : nullptr;
  if (!HasArgs()) {
    if (child == nullptr) return Refuse(E_FAIL, "Null Pointer - Property not Found");
    WrapperResult(m_result, child);
    return S_OK;
  }
  if (child == nullptr) return Refuse(E_FAIL, "Null Pointer - Property not Found");
  const std::string path = ElementPath(*child, m_args);
  KR_Containable* element = m_node.FindProperty(path.c_str());
  KR_IncrementalUpdate* controller = QueueController();
  // A missing element is created while the queue's controller is locked, that is, while updates
  // are held back. At other times an unknown element is an error.
  if (element == nullptr && controller != nullptr && controller->LockCount() > 0) {
    element = m_node.CreateMissingProperty(path.c_str());
  }
  // Written even when nothing was found: the caller then gets a wrapper of nothing along with
  // DISP_E_PARAMNOTFOUND.
  WrapperResult(m_result, element);
  if (m_argErr != nullptr) *m_argErr = element != nullptr ? 0 : 1;
  return element != nullptr ? S_OK : DISP_E_PARAMNOTFOUND;
}

HRESULT ContainerCall::Script(int number) {
  if (Put()) return Refuse(E_FAIL, "Cannot assign to a script.");
  if (HasArgs()) return DISP_E_BADPARAMCOUNT;
  // Two steps: the number gives the name, and the name gives the text. A number past the last
  // script fails, while a script with empty text counts as run.
  const wchar_t* name = ScriptName(m_node, number);
  if (name == nullptr) return E_FAIL;
  const wchar_t* text = ScriptText(m_node, name);
  if (text == nullptr || *text == L'\0') return S_OK;
  return RunScript(velt::platform::ToUtf8(name), text);
}

HRESULT ContainerCall::InvokeScript() {
  if (Put()) return Refuse(E_FAIL, "Invalid use of Invoke method");
  if (m_args.IndexCount() != 1) return DISP_E_BADPARAMCOUNT;
  std::string name;
  const HRESULT hr = VariantToString(m_args.Index(0), name);
  const std::wstring wide = velt::platform::FromUtf8(name);
  const wchar_t* text = ScriptText(m_node, wide.c_str());
  // An unknown or empty script is passed over: the call returns the code of the name's conversion,
  // so a readable but unknown name succeeds. GetScriptText reports an error in the same case.
  if (text == nullptr || *text == L'\0') return hr;
  return RunScript(name, text);
}

HRESULT ContainerCall::RunScript(const std::string& name, const wchar_t* text) {
  // A copy: the script may change the model, and its texts with it.
  const HRESULT hr = velt::RunContainerScripts(&m_node, name, {std::wstring(text)});
  // Nesting too deep gets a message of its own, since scripts that call each other without end
  // arrive here. Other failures are reduced to E_FAIL.
  if (hr == velt::kScriptNestingTooDeep) {
    return ReportDispatchError(m_info, hr, "Out of stack space: scripts nested more than %d deep",
                               velt::kMaxScriptNesting);
  }
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

// The host's automation interface of the block that runs this model; nothing
// for a model that no block adapter runs or whose host offers no block object.
HRESULT ContainerCall::ExportHost() {
  if (Put()) return Refuse(E_FAIL, "Cannot assign to ExportHost");
  IUnknown* block = HostBlockOfController(m_node);
  // A missing block object is a success with no value, but a block that lacks the interface fails
  // below.
  if (block == nullptr) return S_OK;
  void* object = nullptr;
  const HRESULT hr = block->QueryInterface(IID_IHostBlockAutomation, &object);
  if (object == nullptr) return E_FAIL;
  // The cast relies on the queried interface deriving from IDispatch.
  auto* automation = static_cast<IDispatch*>(object);
  if (m_result == nullptr) {
    // QueryInterface added a reference. It goes back here when there is no result; otherwise the
    // result takes it over.
    automation->Release();
    return hr;
  }
  VariantInit(m_result);
  m_result->vt = VT_DISPATCH;
  m_result->pdispVal = automation;
  return hr;
}

HRESULT ContainerCall::PortDirection(DISPID id, KR_PortType& port) {
  if (Put()) {
    return Refuse(E_INVALIDARG, id == kIsInput ? "DispID_IsInput is a method not a property."
                                               : "DispID_IsOutput is a method not a property.");
  }
  if (HasArgs()) return DISP_E_BADPARAMCOUNT;
  const int bit = id == kIsInput ? KR_DirectionInlet : KR_DirectionOutlet;
  // A bit test and not an equality, so a port with both direction bits set answers true to IsInput
  // and to IsOutput.
  if (m_result != nullptr) WriteBool(m_result, (port.Direction() & bit) != 0);
  return S_OK;
}

}  // namespace

// The order of the searches decides which meaning a name has: port directions, the member table,
// ComponentList, children, Value, then scripts. A child called Count is therefore hidden by the
// member and has to be reached through Item. Just the first entry of rgDispId is written; argument
// names are not resolved.
HRESULT KR_Container::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  return GuardedCall([&]() -> HRESULT {
    if (dynamic_cast<KR_PortType*>(this) != nullptr) {
      if (WideEqualsIgnoringCase(name, "IsInput")) return rgDispId[0] = kIsInput, S_OK;
      if (WideEqualsIgnoringCase(name, "IsOutput")) return rgDispId[0] = kIsOutput, S_OK;
    }
    DISPID id = LookUpMember(name);
    // Kept outside the table but tried before the children, so it hides a child of that name.
    if (id == DISPID_UNKNOWN && WideEqualsIgnoringCase(name, "ComponentList")) id = kComponentList;
    if (id == DISPID_UNKNOWN) {
      const int count = ContainedObjects();
      // The search stops at the first match, so of two children with the same name the one with
      // the lower position is found.
      for (int i = 0; i < count && id == DISPID_UNKNOWN; ++i) {
        const KR_Containable* child = ContainedObject(i);
        if (child != nullptr && velt::PtrVectorNameMatches(name.c_str(), child->Name())) id = ChildDispId(i);
      }
    }
    // Tried after the children, so a child called Value wins over the node's own value.
    if (id == DISPID_UNKNOWN && WideEqualsIgnoringCase(name, "Value")) id = DISPID_VALUE;
    if (id == DISPID_UNKNOWN) {
      // Scripts are numbered from 1 without gaps, so the first null ends the search. The upper
      // limit keeps the number inside the script range, where Run recognises it.
      for (int n = 1; n <= kMaxScriptNumber; ++n) {
        const wchar_t* script = ScriptName(*this, n);
        if (script == nullptr) break;
        if (velt::EqualFolded(velt::platform::ToUtf8(script).c_str(), name.c_str())) {
          id = kDispScriptFirst + n - 1;
          break;
        }
      }
    }
    if (id == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
    rgDispId[0] = id;
    return S_OK;
  });
}

HRESULT KR_Container::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return NodeDispatchCall([&] {
    return ContainerCall(*this, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr).Run(dispIdMember);
  });
}

// --- arrays -------------------------------------------------------------------

HRESULT KR_Matrix::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  // Elements are not among these names; a script reaches them through item or by enumeration.
  static constexpr NamedMember kArrayMembers[] = {
      {"count", kCount}, {"item", DISPID_VALUE}, {"_NewEnum", DISPID_NEWENUM}, {"Name", kName}};
  return FindMember(kArrayMembers, name, rgDispId[0]) ? S_OK : DISP_E_MEMBERNOTFOUND;
}

HRESULT KR_Matrix::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                          EXCEPINFO* pExcepInfo, UINT*) {
  return NodeDispatchCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    switch (dispIdMember) {
      case DISPID_NEWENUM:
        if (pVarResult != nullptr) EnumeratorResult(pVarResult, new KR_COMArrayWrapper(this));
        return S_OK;
      case DISPID_VALUE: {
        // An assignment, a call without an index and a call that wants no result all succeed and
        // do nothing.
        if (IsPut(wFlags) || pVarResult == nullptr || args.IndexCount() == 0) return S_OK;
        int kind = 0;
        std::string index;
        VariantKind(args.Index(0), &kind);
        // The first index alone is used, as text and not as a position: item(3) looks for the
        // element named "(3)", wherever it stands in the array. The length test is made before the
        // parentheses are added, so the name sought has at most 127 characters.
        if ((kind == 1 || kind == 3) && SUCCEEDED(VariantToString(args.Index(0), index)) && index.size() <= 125) {
          const std::string elementName = "(" + index + ")";
          const int count = ContainedObjects();
          for (int p = 0; p < count; ++p) {
            KR_Containable* element = ContainedObject(p);
            if (element != nullptr && velt::PtrVectorNameMatches(elementName.c_str(), element->Name())) {
              WrapperResult(pVarResult, element);
              return S_OK;
            }
          }
        }
        // An index of another kind, one that is too long and one without a match share this
        // report.
        return ReportDispatchError(pExcepInfo, 0, "Item not found");
      }
      case kName:
        if (IsPut(wFlags)) return ReportDispatchError(pExcepInfo, E_FAIL, "Cannot assign to Name property");
        if (args.IndexCount() > 0) return DISP_E_BADPARAMCOUNT;
        if (pVarResult != nullptr) WriteText(pVarResult, FullVeltNameOf(*this).c_str());
        return S_OK;
      case kCount:
        if (!IsMethodCall(wFlags) || pVarResult == nullptr) return E_FAIL;
        WriteInt(pVarResult, ContainedObjects());
        return S_OK;
      default:
        // An unknown number is an error on an array, while a container lets it pass as a success.
        return DISP_E_MEMBERNOTFOUND;
    }
  });
}
