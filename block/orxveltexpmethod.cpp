// Block methods: the adapter's own ("ACTIVATEPORTS", "INSPECT",
// "INSPECT_<name>", "EBSOLVE"), the model's scripts run as methods, the
// host's methods found through its method service, the "CUSTOMEBSOLVE"
// command, the document scripts and the exported script entry point.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "automation/scripthost.h"
#include "block/orxveltexp.h"
#include "block/veltebsolvecmd.h"
#include "block/veltexpentry.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/krvalue.h"
#include "framework/core/hostmethods.h"
#include "framework/core/orxframe.h"
#include "framework/core/rtoconfig.h"
#include "framework/core/rtoproc.h"
#include "framework/qarnformats.h"
#include "framework/utils/devices.h"
#include "platform/bstr.h"
#include "platform/codepage.h"
#include "platform/fileio.h"
#include "platform/paths.h"

using velt::CurrentControllerGuard;

namespace {

constexpr int kEFail = static_cast<int>(0x80004005u);
// The host version up to which a host reached through the exported entry
// points names its methods without the model's name, and offers them only
// once a solve began.
constexpr int kUnqualifiedHostVersion = 12101;
constexpr const char* kCommandNames[] = {"CUSTOMEBSOLVE", nullptr};
constexpr const char* kCommandPatterns[] = {"^CUSTOMEBSOLVE$", nullptr};
constexpr const char* kCommandHelp = "A custom EBSolve command\nExamples:\n  CUSTOMEBSOLVE\n";
constexpr const char* kDocumentScripts[] = {"OnSystemNewDocumentScript.vb", "OnNewDocumentScript.vb"};
constexpr const char* kProgramVersion = "38.0";
constexpr uint32_t kBinDirectorySize = 252;

bool g_documentScriptsDone = false;

// The paths of the document scripts in the program directory; none when
// the directory is not registered.
std::vector<std::string> DocumentScriptPaths() {
  char directory[kBinDirectorySize];
  if (velt::GetBinDirectory(directory, kProgramVersion, sizeof directory) != 0 || directory[0] == '\0') return {};
  std::string base(directory);
  if (!velt::platform::IsPathSeparator(base.back())) base += '\\';
  std::vector<std::string> paths;
  for (const char* file : kDocumentScripts) paths.push_back(base + file);
  return paths;
}

// The text of a script file, empty when the file is missing or empty.
std::wstring ReadScriptFile(const std::string& path, HRESULT* answer = nullptr) {
  velt::platform::UniqueBstr wide(velt::platform::AllocBstr(velt::platform::FromAnsi(path.c_str())));
  velt::platform::UniqueBstr text;
  const HRESULT hr = velt::ReadTextFile(wide.get(), text.out());
  if (answer != nullptr) *answer = hr;
  return std::wstring(text.view());
}

// Sets the running flag of a command for exactly one run.
class RunningScope {
 public:
  explicit RunningScope(bool& flag) : m_flag(flag) { m_flag = true; }
  ~RunningScope() { m_flag = false; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  bool& m_flag;
};

// Whether the host offers the named method for the block; the method got
// to ask is given back at once.
bool HostOffersMethod(ORXVELTExp& block, const char* name) {
  auto* method = static_cast<rtopipe*>(block.access_host_method(name));
  if (method == nullptr) return false;
  rtodestroy(method);
  return true;
}

}  // namespace

// ---- the pipe over a text ------------------------------------------------------------

CharArrayPipe::CharArrayPipe(std::string text) : m_text(std::move(text)) {
  m_cursor = m_text.c_str();
  m_pipe = static_cast<rtopipe*>(std::calloc(1, sizeof(rtopipe)));
  if (m_pipe == nullptr) return;
  m_pipe->read = &Read;
  m_pipe->close = &Close;
  m_pipe->name = &Name;
  m_pipe->owner = this;
  m_pipe->version = qarn::kPipeRecordVersion;
}

CharArrayPipe::~CharArrayPipe() {
  if (m_pipe != nullptr) rtodestroy(m_pipe);
}

int CharArrayPipe::Read(rtopipe* pipe, char* buffer, int64_t size) {
  auto* reader = pipe != nullptr ? static_cast<CharArrayPipe*>(pipe->owner) : nullptr;
  if (reader == nullptr || reader->m_cursor == nullptr) return -1;
  const size_t left = std::strlen(reader->m_cursor);
  if (buffer == nullptr || left == 0) {
    pipe->flags |= qarn::kPipeEndOfInput;
    return 0;
  }
  // A size of 2^31 or more, or a negative one, never makes a negative copy.
  if (size <= 0) return 0;
  const size_t n = std::min({left, static_cast<size_t>(size), static_cast<size_t>(INT32_MAX)});
  std::memcpy(buffer, reader->m_cursor, n);
  reader->m_cursor += n;
  return static_cast<int>(n);
}

int CharArrayPipe::Close(rtopipe* pipe) {
  auto* reader = pipe != nullptr ? static_cast<CharArrayPipe*>(pipe->owner) : nullptr;
  if (reader == nullptr) return -1;
  reader->m_pipe = nullptr;
  reader->m_cursor = nullptr;
  pipe->owner = nullptr;
  return 1;
}

const char* CharArrayPipe::Name() { return "charrtopipe"; }

// ---- the command ------------------------------------------------------------------------

VELTEBSolveCmd::VELTEBSolveCmd(ORXVELTExp* block)
    : rtproc_t(kCommandNames, kCommandPatterns, kCommandHelp, 0), m_block(block) {}

int VELTEBSolveCmd::execute(const rtproc_args_t&, EBSContext* context) {
  if (m_block == nullptr || m_block->SolutionModeToEO() || m_running) return kRefused;
  // Without a context there is nowhere to run a command text.
  if (context == nullptr) return kRefused;
  ORXFrame* const frame = context->frame();
  if (auto* host = static_cast<rtopipe*>(m_block->access_host_method("EBSOLVE"))) {
    {
      const RunningScope running(m_running);
      context->execute_blk_method(frame, m_block, m_block->name(), host, 0, nullptr);
    }
    rtodestroy(host);
    return kRan;
  }
  const RunningScope running(m_running);
  return m_block->RunEBSolveText(context) == 1 ? kRan : kNothingToRun;
}

// ---- the adapter's part -----------------------------------------------------------------

namespace velt {

std::string QualifiedModelName(const KR_ModelType& model) {
  const ForceQualifiedNameScope qualified(true);
  char name[1024];
  return model.FullName(name, static_cast<int>(sizeof name));
}

bool DocumentScriptsDone() { return g_documentScriptsDone; }
void ResetDocumentScriptsForTests() { g_documentScriptsDone = false; }

HRESULT ReadTextFile(BSTR path, BSTR* text) {
  if (text == nullptr) return E_FAIL;
  // The whole path: a path cut at a fixed length could open another file.
  std::string narrow;
  if (path == nullptr || !velt::platform::ToAnsi(path, narrow) || narrow.empty()) return E_FAIL;
  const HANDLE file = CreateFileA(narrow.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  if ((size == INVALID_FILE_SIZE && high == 0) || high != 0 || size > kMaxScriptFileBytes) {
    CloseHandle(file);
    return E_FAIL;
  }
  std::string buffer(static_cast<size_t>(size) + 1, '\0');
  DWORD read = 0;
  const bool ok = ReadFile(file, buffer.data(), size, &read, nullptr) != FALSE;
  CloseHandle(file);
  if (!ok) return E_FAIL;
  buffer.resize(std::strlen(buffer.c_str()));
  *text = platform::AllocBstr(velt::platform::FromAnsi(buffer.c_str()));
  return S_OK;
}

int RunVBScript(ORXVELTExp* block, const char* name, const char* path) {
  if (!g_documentScriptsDone) {
    g_documentScriptsDone = true;
    for (const std::string& script : DocumentScriptPaths()) RunVBScript(block, script.c_str(), script.c_str());
  }
  if (block == nullptr) return kEFail;
  KR_ModelType* const model = block->Model();
  std::wstring text;
  HRESULT answer = E_FAIL;
  if (path == nullptr || *path == '\0') {
    const std::wstring wideName = platform::FromAnsi(name);
    const wchar_t* script = model != nullptr && name != nullptr ? model->Script(wideName.c_str(), 0) : nullptr;
    if (script != nullptr) text = script;
  } else {
    text = ReadScriptFile(path, &answer);
  }
  if (text.empty()) return answer;
  // A block without a model has nothing to hand the script.
  if (model == nullptr) return kEFail;
  const CurrentControllerGuard guard;
  KR_IncrementalUpdate::m_pCurrentContext = block;
  KR_ModelType::m_iEqnContext = block->ScriptFormFlag() ? 1 : 0;
  const EOAccessScope eoAccess(block->ScriptFormFlag());
  return SUCCEEDED(RunContainerScripts(model, name != nullptr ? name : "", {text})) ? 0 : kEFail;
}

}  // namespace velt

int ORXVELTExp::method(const char* name, const value_t* args, int count, EBSContext* context) {
  int handled = 0;
  {
    // The block acts for its model while its method runs: a twin's script
    // reaches the twin's host records, not its block's.
    const CurrentControllerGuard guard;
    KR_IncrementalUpdate::m_pCurrentContext = this;
    handled = DispatchMethod(name, context, count);
  }
  const int framework = ORXEOBlockImpl::method(name, args, count, context);
  return handled == 1 ? 0 : framework;
}

int ORXVELTExp::DispatchMethod(const char* name, EBSContext* context, int) {
  PerformStructuralChange();
  KR_ModelType::m_iEqnContext = ScriptFormFlag() ? 1 : 0;
  if (m_detached || name == nullptr) return -1;
  if (velt::EqualFolded(name, "ACTIVATEPORTS")) {
    ExposeAllPorts();
    return 1;
  }
  if (velt::EqualFolded(name, "INSPECT")) {
    if (m_model == nullptr) return -1;
    m_model->DumpStructure();
    return 1;
  }
  if (velt::EqualFolded(name, "EBSOLVE")) {
    if (HostOffersMethod(*this, "EBSOLVE") || SolutionModeToEO()) return 0;
    return RunEBSolveText(context);
  }
  constexpr size_t kInspectPrefix = 8;
  if (std::strlen(name) > kInspectPrefix && velt::EqualFolded(std::string(name, kInspectPrefix).c_str(), "INSPECT_") &&
      m_model != nullptr) {
    if (KR_Containable* property = m_model->FindProperty(name + kInspectPrefix)) {
      property->DumpStructure();
      return 1;
    }
  }
  return RunModelScript(name);
}

int ORXVELTExp::RunEBSolveText(EBSContext* context) {
  const wchar_t* script = m_model != nullptr ? m_model->Script(L"EBSOLVE", 0) : nullptr;
  if (script == nullptr || context == nullptr) return 0;
  std::string text;
  if (!velt::platform::ToAnsi(script, text)) return 0;
  CharArrayPipe pipe(std::move(text));
  if (pipe.Pipe() == nullptr) return 0;
  context->execute_blk_method(context->frame(), this, this->name(), pipe.Pipe(), 0, nullptr);
  return 1;
}

int ORXVELTExp::RunModelScript(const char* name) {
  const std::wstring wideName = velt::platform::FromAnsi(name);
  const wchar_t* script = m_model != nullptr ? m_model->Script(wideName.c_str(), 0) : nullptr;
  if (script == nullptr) return -1;
  // Copies: a script may change the model, and its texts with it.
  std::vector<std::wstring> texts;
  if (!g_documentScriptsDone) {
    g_documentScriptsDone = true;
    for (const std::string& path : DocumentScriptPaths()) {
      std::wstring text = ReadScriptFile(path);
      if (!text.empty()) texts.push_back(std::move(text));
    }
  }
  texts.emplace_back(script);
  const velt::EOAccessScope eoAccess(ScriptFormFlag());
  return SUCCEEDED(velt::RunContainerScripts(m_model, name, texts)) ? 1 : 0;
}

void* ORXVELTExp::access_host_method(const char* name) {
  if (name == nullptr) return nullptr;
  const velt::HostEntryState entry = velt::HostEntry();
  const bool oldHost = entry.entryPointUsed && entry.hostVersion <= kUnqualifiedHostVersion;
  if (oldHost && !m_presolved) return nullptr;
  IRTOHostObject* host = nullptr;
  if (RTOContainer* container0 = inner_container(0)) {
    ORXFrame* const frame = FrameOf(container0);
    host = frame != nullptr ? dynamic_cast<IRTOHostObject*>(frame) : nullptr;
  } else {
    host = static_cast<IRTOHostObject*>(entry.hostInformation);
  }
  if (host == nullptr) return nullptr;
  void* service = nullptr;
  if (FAILED(host->QueryService(IID_IRTOHostMethodService, &service)) || service == nullptr) return nullptr;
  IRTOHostMethodAccessor* accessor = nullptr;
  const HRESULT got = static_cast<IRTOHostMethodService*>(service)->GetAccessor(host, IID_IRTOHostMethodService,
                                                                                IID_IRTOHostMethodService, &accessor);
  static_cast<IRTOHostMethodService*>(service)->Release();
  if (FAILED(got) || accessor == nullptr) return nullptr;
  // Without a model there is no qualified name: the name alone is asked.
  const std::string methodName =
      !oldHost && m_model != nullptr ? velt::QualifiedModelName(*m_model) + "." + name : std::string(name);
  rtopipe* method = nullptr;
  const HRESULT found = accessor->GetMethod(&method, methodName.c_str());
  accessor->Release();
  if (FAILED(found) && method != nullptr) {
    rtodestroy(method);
    method = nullptr;
  }
  return method;
}

bool ORXVELTExp::HasEBSolve() {
  if (m_model != nullptr && m_model->Script(L"EBSOLVE", 0) != nullptr) return true;
  return HostOffersMethod(*this, "EBSOLVE");
}

void ORXVELTExp::RegisterEBSolveCommand(rtproc_table_t* table) {
  if (m_ebsolveCommand != nullptr || IsEOInstance() || table == nullptr) return;
  if (!HasEBSolve()) return;
  // Another block's command stays: the first block keeps the name.
  if (table->lookup_command(kCommandNames) != nullptr) return;
  m_ebsolveCommand = std::make_unique<VELTEBSolveCmd>(this);
  table->add(m_ebsolveCommand.get());
}

void ORXVELTExp::RemoveEBSolveCommand() {
  // Only the command this block made: never another block's of that name.
  const std::unique_ptr<VELTEBSolveCmd> command = std::move(m_ebsolveCommand);
  if (command != nullptr && command->table() != nullptr) command->table()->remove(command.get());
}
