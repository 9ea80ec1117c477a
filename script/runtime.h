// The interpreter of compiled script texts: the one module of an engine
// (script-level variables, constants and procedures, kept across texts),
// its named items, the Err object, and the execution of statements and
// expressions with the language's Variant semantics.  Everything lives in
// one Runtime per engine; nothing is process-wide, so an engine may be
// created and run from inside a call that another engine is making.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/activscript.h"
#include "script/syntax.h"

namespace velt::script {

// A procedure call nested deeper than this raises error 28.
constexpr int kMaxCallDepth = 160;

// The source of one parsed text, for error positions.
struct SourceText {
  std::wstring text;
  DWORDLONG cookie = 0;
  ULONG startLine = 0;
  std::wstring LineText(int line) const;
};

struct Symbol {
  enum Kind : uint8_t { Variable, Implicit, Proc, Const } kind = Variable;
  int32_t index = 0;
};

struct ProcEntry {
  Procedure* proc = nullptr;
  const SourceText* source = nullptr;
};

struct Module {
  std::deque<Value> globals;  // stable addresses: by-reference arguments point here
  std::vector<uint8_t> made;  // implicit script-level variables the immediate code has reached
  std::vector<Value> constants;
  std::vector<ProcEntry> procs;
  std::unordered_map<std::wstring, Symbol> names;  // lower-case names
  // Names left to run time, by lower-case name: a later text that declares
  // one as a procedure or a variable binds them to it.
  std::vector<std::pair<std::wstring, Expr*>> unresolved;
  std::vector<std::unique_ptr<Program>> programs;  // owners of the compiled code
  std::vector<std::unique_ptr<SourceText>> sources;
};

struct NamedItem {
  std::wstring name;
  DWORD flags = 0;
  IDispatch* object = nullptr;  // fetched on first use, released at Close
  bool fetched = false;
};

// Where the engine is in the text, for the error report.
struct Position {
  const SourceText* source = nullptr;
  int line = 0;
  int column = 0;
};

// What a runtime error report carries.
struct RuntimeFailure {
  ScriptError error;
  Position where;
};

// Thrown when InterruptScriptThread stopped the run; no handler catches it.
struct Interrupted {};

// Services of the engine the interpreter calls.
class RuntimeHost {
 public:
  // The item's object with a reference, or null.
  virtual IDispatch* FetchItem(const std::wstring& name) = 0;

 protected:
  ~RuntimeHost() = default;
};

struct Frame;

class Runtime {
 public:
  explicit Runtime(RuntimeHost& host) : host_(host) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Compiles a parsed text into the module; on failure the module is as it
  // was.  Throws CompileError.
  void Compile(std::unique_ptr<Program> program, std::unique_ptr<SourceText> source);
  // Runs the immediate code of the text compiled last but `fromEnd`.
  // Answers false with the failure when an uncaught error ended it.
  bool RunProgram(Program& program, const SourceText& source, RuntimeFailure* failure);
  Program* LastProgram() { return module_.programs.empty() ? nullptr : module_.programs.back().get(); }
  const SourceText* LastSource() { return module_.sources.empty() ? nullptr : module_.sources.back().get(); }

  void AddItem(std::wstring name, DWORD flags) { items_.push_back({std::move(name), flags, nullptr, false}); }
  // Releases the items and the code.
  void Reset();

  std::atomic<bool>& interrupt() { return interrupt_; }
  int running() const { return running_; }

  // ---- used by the built-ins ----
  Value ValueOf(Value v);
  const ScriptError& err() const { return err_; }

 private:
  friend class Compiler;
  friend struct Interpreter;
  RuntimeHost& host_;
  Module module_;
  std::vector<NamedItem> items_;
  ScriptError err_;
  Position pos_;
  int depth_ = 0;
  int running_ = 0;
  std::atomic<bool> interrupt_{false};
  bool optionExplicitAtMain_ = false;
};

// The default source of the engine's own runtime errors.
inline constexpr std::wstring_view kRuntimeSource = L"VBScript runtime error";
inline constexpr std::wstring_view kCompileSource = L"VBScript compilation error";

// The description of a number, from the language's table or the COM
// layer's status texts; "Unknown runtime error" when neither knows it.
std::wstring DescribeError(int32_t number);
// The HRESULT a report carries for an error number.
SCODE ScodeOfError(int32_t number);

// ---- built-ins (builtins.cpp) ----
struct BuiltinInfo {
  int id;
  int minArgs;
  int maxArgs;
};
// The function of that name, or null.
const BuiltinInfo* FindBuiltin(std::wstring_view lowerName);
// The constant of that name.
bool FindBuiltinConstant(std::wstring_view lowerName, Value* out);
// Names that are the language's but left out of this engine.
bool IsUnsupportedBuiltin(std::wstring_view lowerName);
// Runs a built-in on its arguments (as evaluated, objects not yet read).
Value CallBuiltin(Runtime& runtime, int id, std::vector<Value>& args);

}  // namespace velt::script
