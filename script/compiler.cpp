// The compiler: resolves every name of a parsed text to its slot, declares
// the text's procedures, variables and constants in the module, and folds
// constant declarations.  A text that fails leaves the module as it was.
#include <algorithm>
#include <cwctype>
#include <unordered_set>

#include "platform/activscript.h"
#include "script/runtime.h"

namespace velt::script {

namespace {

// Keys of the local and module tables pass through here, so names match whatever their case. The
// mapping goes character by character through towlower and follows the C library's current locale.
std::wstring Lower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// Being noreturn lets Fold end in a call to it without returning a value. The CompileError travels
// up to Runtime::Compile, which rolls the module back and rethrows it.
[[noreturn]] void Fail(int32_t number, int line, int column, std::wstring description = {}) {
  throw CompileError{number, std::move(description), line, column};
}

// What a name means inside one procedure. slot is an index into the procedure's locals, or -1 for
// an implicit name under Option Explicit; constant holds a value only when isConst is set.
struct LocalSymbol {
  LocalSymbol() = default;
  explicit LocalSymbol(int32_t s) : slot(s) {}
  int32_t slot = 0;
  bool isConst = false;
  bool implicit = false;
  bool isResult = false;  // a function's own name: its result, or with arguments a call
  int32_t moduleSlot = -1;  // implicit: the script-level implicit variable of the name
  Value constant;
};

struct Scope {
  Procedure* proc = nullptr;
  bool isMain = false;
  bool optionExplicit = false;
  std::unordered_map<std::wstring, LocalSymbol> locals;
  // Stack of the slots of the enclosing With blocks. The innermost is last and is the one a member
  // without an object binds to.
  std::vector<int32_t> withSlots;

  // Slots are handed out in rising order and never reused, so localCount ends as the number of
  // slots the procedure needs.
  int32_t NewSlot() { return proc->localCount++; }
};

}  // namespace

// One instance compiles one text. It writes straight into the shared module tables while it works
// and has no undo of its own: a failure leaves by exception, and Runtime::Compile restores the
// tables. Names are declared first, then expressions are rewritten in place from Name to a
// resolved kind with a slot.
class Compiler {
 public:
  Compiler(Runtime& runtime, Program& program, const SourceText* source)
      : rt_(runtime), module_(runtime.module_), program_(program), source_(source) {}

  // Procedures are declared before anything is resolved, so code can call one that stands further
  // down in the text. Script-level variables and constants come next, because every body may refer
  // to them.
  void Run() {
    DeclareProcedures();
    Scope main;
    main.proc = &program_.main;
    main.isMain = true;
    main.optionExplicit = program_.optionExplicit;
    DeclareScriptLevel(main);
    // The immediate code first: the implicit variables it makes are the
    // ones the procedures may find at run time.
    ResolveBlock(program_.main.body, main);
    for (auto& proc : program_.procedures) CompileProcedure(*proc);
  }

 private:
  void DeclareProcedures() {
    for (auto& proc : program_.procedures) {
      const std::wstring lower = Lower(proc->name);
      if (!declaredHere_.insert(lower).second) Fail(1041, proc->line, proc->column);
      // A procedure may take over the name of one from an earlier text, but not that of a variable
      // or constant. The name then leads to the new index, while the old entry stays in procs and
      // the other indexes do not shift.
      auto it = module_.names.find(lower);
      if (it != module_.names.end() && it->second.kind != Symbol::Proc) Fail(1041, proc->line, proc->column);
      module_.names[lower] = Symbol{Symbol::Proc, static_cast<int32_t>(module_.procs.size())};
      module_.procs.push_back({proc.get(), source_});
    }
  }

  void DeclareScriptLevel(Scope& main) {
    for (Dimension& d : program_.main.dims) {
      const std::wstring lower = Lower(d.name);
      if (!declaredHere_.insert(lower).second) Fail(1041, d.line, d.column);
      auto it = module_.names.find(lower);
      // A name known from an earlier text keeps its global slot, so code already resolved to that
      // index and the new Dim share one variable. Twice within the same text is an error, caught
      // by declaredHere_ above.
      if (it != module_.names.end()) {
        if (it->second.kind == Symbol::Proc || it->second.kind == Symbol::Const) Fail(1041, d.line, d.column);
        it->second.kind = Symbol::Variable;  // an implicit variable becomes declared
        d.slot = it->second.index;
      } else {
        d.slot = static_cast<int32_t>(module_.globals.size());
        module_.globals.emplace_back();
        module_.names[lower] = Symbol{Symbol::Variable, d.slot};
      }
      d.global = true;
      // The list holds pointers into dims, so dims must not grow or be reordered after this.
      if (d.isArray && !d.bounds.empty()) program_.main.fixedArrays.push_back(&d);
    }
    for (ConstDecl& c : program_.main.consts) {
      const std::wstring lower = Lower(c.name);
      // Stricter than for variables: a constant may not take a name that any earlier text has put
      // in the module, not even an implicit variable's.
      if (!declaredHere_.insert(lower).second || module_.names.count(lower)) Fail(1041, c.line, c.column);
      // Folded before its own name is entered, so a constant can build only on those declared
      // before it. With Const A = 2 and then Const B = -A, the A is replaced by the constant 2 and
      // B folds to -2.
      Value v = FoldConstant(*c.value, main);
      module_.names[lower] = Symbol{Symbol::Const, static_cast<int32_t>(module_.constants.size())};
      module_.constants.push_back(std::move(v));
    }
  }

  // Lays out the locals in a fixed order: parameters from 0, then the result, then the declared
  // variables. Function F(a, b) with Dim x gives a slot 0, b slot 1, the result slot 2 and x slot
  // 3. Slots for With blocks and undeclared names follow as the body is resolved.
  void CompileProcedure(Procedure& proc) {
    Scope scope;
    scope.proc = &proc;
    scope.optionExplicit = program_.optionExplicit;
    proc.localCount = 0;
    for (const Param& p : proc.params) {
      if (!scope.locals.emplace(Lower(p.name), LocalSymbol{scope.NewSlot()}).second) Fail(1041, p.line, p.column);
    }
    // Reserved for a Sub too, so the result slot always equals the number of parameters. Only a
    // function gets a name for it.
    const int32_t result = scope.NewSlot();
    if (proc.isFunction) {
      LocalSymbol symbol{result};
      symbol.isResult = true;
      scope.locals.emplace(Lower(proc.name), std::move(symbol));
    }
    for (Dimension& d : proc.dims) {
      const std::wstring lower = Lower(d.name);
      if (scope.locals.count(lower)) Fail(1041, d.line, d.column);
      d.slot = scope.NewSlot();
      scope.locals.emplace(lower, LocalSymbol{d.slot});
      if (d.isArray && !d.bounds.empty()) proc.fixedArrays.push_back(&d);
    }
    for (ConstDecl& c : proc.consts) {
      const std::wstring lower = Lower(c.name);
      if (scope.locals.count(lower)) Fail(1041, c.line, c.column);
      LocalSymbol symbol;
      symbol.isConst = true;
      // Local constants take no slot; the value is kept in the symbol and copied into each
      // expression that uses the name.
      symbol.constant = FoldConstant(*c.value, scope);
      scope.locals.emplace(lower, std::move(symbol));
    }
    ResolveBlock(proc.body, scope);
  }

  Value FoldConstant(Expr& e, Scope& scope) {
    ResolveExpr(e, scope);
    return Fold(e);
  }

  // Evaluates a resolved tree with the run-time operators. Only constants, parentheses, unary
  // operators and binary operators without a name of their own can be folded; a variable or a call
  // ends in error 1045.
  Value Fold(const Expr& e) {
    try {
      switch (e.kind) {
        case ExprKind::Const: return e.constant;
        case ExprKind::Paren: return Fold(*e.object);
        case ExprKind::Unary: {
          const Value v = Fold(*e.object);
          return e.unary == UnaryOp::Negate ? Negate(v) : Not(v);
        }
        case ExprKind::Binary:
          if (e.name.empty()) return Binary(e.op, Fold(*e.object), Fold(*e.right));
          break;
        default: break;
      }
    } catch (const ScriptError&) {
    }
    Fail(1045, e.line, e.column);
  }

  void ResolveBlock(Block& block, Scope& scope) {
    for (auto& s : block) ResolveStmt(*s, scope);
  }

  // Requires a plain variable, with the caller choosing the error number. Dynamic passes because
  // such a name may prove to be a variable at run time; anything written with parentheses, such as
  // a(1), is refused.
  void ResolveVariable(Expr& e, Scope& scope, int32_t number) {
    ResolveExpr(e, scope);
    const bool variable = e.kind == ExprKind::Local || e.kind == ExprKind::Global || e.kind == ExprKind::Dynamic;
    if (!variable || e.hasParens) Fail(number, e.line, e.column);
  }

  // The statement's own expressions are resolved before its body. That matters for With and for
  // loops, whose slot and depth must apply to the body alone.
  void ResolveStmt(Stmt& s, Scope& scope) {
    if (s.target) {
      if (s.kind == StmtKind::For || s.kind == StmtKind::ForEach) {
        ResolveVariable(*s.target, scope, 1040);
      } else if (s.kind == StmtKind::Erase) {
        ResolveVariable(*s.target, scope, 1002);
      } else {
        ResolveExpr(*s.target, scope);
      }
    }
    if (s.value) ResolveExpr(*s.value, scope);
    if (s.limit) ResolveExpr(*s.limit, scope);
    if (s.step) ResolveExpr(*s.step, scope);
    for (auto& c : s.conditions) ResolveExpr(*c, scope);
    for (CaseClause& clause : s.cases) {
      for (CaseTest& t : clause.tests) {
        ResolveExpr(*t.low, scope);
        if (t.high) ResolveExpr(*t.high, scope);
      }
      ResolveBlock(clause.body, scope);
    }
    for (Dimension& d : s.dims) ResolveReDim(d, scope);
    if (s.kind == StmtKind::With) {
      // The With object has been resolved above, before this slot is pushed, so a leading-dot
      // member in it still refers to the enclosing With. The main code also takes its With slots
      // from its own localCount.
      s.slot = scope.NewSlot();
      scope.withSlots.push_back(s.slot);
      ResolveBlock(s.blocks[0], scope);
      scope.withSlots.pop_back();
      return;
    }
    if (s.kind == StmtKind::Exit) {
      const bool inFunction = !scope.isMain && scope.proc->isFunction;
      const bool inSub = !scope.isMain && !scope.proc->isFunction;
      if ((s.exit == ExitKind::Function && !inFunction) || (s.exit == ExitKind::Sub && !inSub)) {
        Fail(1039, s.line, s.column);
      }
      // Do and For depths are counted apart, so Exit Do is accepted in a For that stands inside a
      // Do, even though For is the nearer loop.
      if (s.exit == ExitKind::Do && loops_.doDepth == 0) Fail(1039, s.line, s.column);
      if (s.exit == ExitKind::For && loops_.forDepth == 0) Fail(1039, s.line, s.column);
    }
    const bool isDo = s.kind == StmtKind::Do;
    const bool isFor = s.kind == StmtKind::For || s.kind == StmtKind::ForEach;
    // The bool adds 1 or 0, and the same amount is taken off after the body, so the counts are
    // back at zero when the next procedure starts.
    loops_.doDepth += isDo;
    loops_.forDepth += isFor;
    for (Block& b : s.blocks) ResolveBlock(b, scope);
    loops_.doDepth -= isDo;
    loops_.forDepth -= isFor;
  }

  void ResolveReDim(Dimension& d, Scope& scope) {
    for (auto& b : d.bounds) ResolveExpr(*b, scope);
    Expr name;
    name.kind = ExprKind::Name;
    name.name = d.name;
    name.line = d.line;
    name.column = d.column;
    const std::wstring lower = Lower(d.name);
    // ReDim of an undeclared name declares it.
    const bool known = scope.locals.count(lower) || module_.names.count(lower);
    if (!known && !scope.isMain) {
      d.slot = scope.NewSlot();
      scope.locals.emplace(lower, LocalSymbol{d.slot});
      return;
    }
    if (!known) {
      d.slot = static_cast<int32_t>(module_.globals.size());
      module_.globals.emplace_back();
      module_.names[lower] = Symbol{Symbol::Variable, d.slot};
      d.global = true;
      return;
    }
    const size_t unresolved = unresolved_.size();
    ResolveName(name, scope);
    unresolved_.resize(unresolved);  // `name` lives only here
    // A slot of -1 marks a Dynamic name without storage, as under Option Explicit; it gives ReDim
    // nothing to fill and ends in the error below.
    if (name.kind == ExprKind::Local || (name.kind == ExprKind::Dynamic && !name.globalSlot && name.slot >= 0)) {
      d.slot = name.slot;
    } else if (name.kind == ExprKind::Global || (name.kind == ExprKind::Dynamic && name.globalSlot)) {
      d.slot = name.slot;
      d.global = true;
    } else {
      Fail(1002, d.line, d.column, L"Syntax error: ReDim needs a variable");
    }
  }

  void ResolveExpr(Expr& e, Scope& scope) {
    switch (e.kind) {
      case ExprKind::Name:
        ResolveName(e, scope);
        break;
      case ExprKind::Member:
        if (e.object) {
          ResolveExpr(*e.object, scope);
        } else if (scope.withSlots.empty()) {
          Fail(1002, e.line, e.column, L"Invalid or unqualified reference");
        } else {
          e.withSlot = scope.withSlots.back();
        }
        break;
      case ExprKind::Unary:
      case ExprKind::Paren:
        ResolveExpr(*e.object, scope);
        break;
      case ExprKind::Binary:
        ResolveExpr(*e.object, scope);
        ResolveExpr(*e.right, scope);
        break;
      default:
        break;
    }
    // Arguments are resolved for every kind of node, after the node itself, and in the same scope.
    for (auto& a : e.args) ResolveExpr(*a, scope);
  }

  // The order of the lookups decides which meaning wins: locals, module names, Err, builtin
  // constants, builtins, visible host items, and last the run-time lookup. A script can therefore
  // redefine a builtin's name, while a host item cannot hide one.
  void ResolveName(Expr& e, Scope& scope) {
    const std::wstring lower = Lower(e.name);
    // Inside Function F, the plain F is its result slot, but F(1) skips the local and reaches the
    // module's Proc entry, which makes it a recursive call.
    if (auto it = scope.locals.find(lower); it != scope.locals.end() && !(it->second.isResult && e.hasParens)) {
      const LocalSymbol& symbol = it->second;
      if (symbol.isConst) return MakeConst(e, symbol.constant);
      e.kind = symbol.implicit ? ExprKind::Dynamic : ExprKind::Local;
      e.slot = symbol.slot;
      e.moduleSlot = symbol.moduleSlot;
      if (symbol.implicit) unresolved_.emplace_back(lower, &e);
      return;
    }
    if (auto it = module_.names.find(lower); it != module_.names.end()) {
      const Symbol& symbol = it->second;
      switch (symbol.kind) {
        case Symbol::Variable: e.kind = ExprKind::Global; break;
        case Symbol::Implicit:
          // The name is entered in the procedure's locals on first use, so later uses there share
          // both its local slot and this module slot.
          if (!scope.isMain) return DeclareImplicitLocal(e, lower, scope, symbol.index);
          e.kind = ExprKind::Dynamic;
          e.globalSlot = true;
          unresolved_.emplace_back(lower, &e);
          break;
        case Symbol::Proc: e.kind = ExprKind::Proc; break;
        case Symbol::Const: return MakeConst(e, module_.constants[symbol.index]);
      }
      e.slot = symbol.index;
      return;
    }
    if (lower == L"err") {
      e.kind = ExprKind::ErrObject;
      return;
    }
    Value constant;
    if (FindBuiltinConstant(lower, &constant)) return MakeConst(e, constant);
    if (const BuiltinInfo* builtin = FindBuiltin(lower)) {
      e.kind = ExprKind::Builtin;
      e.slot = builtin->id;
      return;
    }
    if (IsUnsupportedBuiltin(lower)) {
      Fail(1002, e.line, e.column, L"Syntax error: '" + e.name + L"' is not supported by this engine");
    }
    for (size_t i = 0; i < rt_.items_.size(); ++i) {
      const NamedItem& item = rt_.items_[i];
      if ((item.flags & SCRIPTITEM_ISVISIBLE) && Lower(item.name) == lower) {
        e.kind = ExprKind::Item;
        // The slot is the position in items_, so it holds only as long as the items keep their
        // order.
        e.slot = static_cast<int32_t>(i);
        return;
      }
    }
    // Decided at run time: a member of a global-members item, else an
    // implicit variable (or, under Option Explicit, error 500).
    e.kind = ExprKind::Dynamic;
    unresolved_.emplace_back(lower, &e);
    if (scope.optionExplicit && scope.isMain) {
      // No symbol is entered here, so each further use of the name in the main code takes this
      // path again.
      e.slot = -1;
    } else if (scope.isMain) {
      e.slot = static_cast<int32_t>(module_.globals.size());
      e.globalSlot = true;
      module_.globals.emplace_back();
      module_.names[lower] = Symbol{Symbol::Implicit, e.slot};
    } else {
      DeclareImplicitLocal(e, lower, scope, -1);
    }
  }

  // An undeclared name in a procedure: the script-level implicit variable
  // when the script has made it by the time the procedure runs, else a
  // local of the procedure.
  void DeclareImplicitLocal(Expr& e, const std::wstring& lower, Scope& scope, int32_t moduleSlot) {
    e.kind = ExprKind::Dynamic;
    // Under Option Explicit the name gets no local to fall back on, and -1 records that.
    e.slot = scope.optionExplicit ? -1 : scope.NewSlot();
    e.moduleSlot = moduleSlot;
    LocalSymbol symbol{e.slot};
    symbol.implicit = true;
    symbol.moduleSlot = moduleSlot;
    scope.locals.emplace(lower, std::move(symbol));
    // With -1 the caller has already listed this expression; adding it again would put it in the
    // list twice.
    if (moduleSlot >= 0) unresolved_.emplace_back(lower, &e);
  }

  static void MakeConst(Expr& e, const Value& v) {
    if (e.hasParens) Fail(1002, e.line, e.column, L"Syntax error: a constant takes no arguments");
    e.kind = ExprKind::Const;
    e.constant = v;
  }

  struct LoopDepth {
    int doDepth = 0;
    int forDepth = 0;
  };

  Runtime& rt_;
  Module& module_;
  Program& program_;
  const SourceText* source_;
  std::unordered_set<std::wstring> declaredHere_;
  LoopDepth loops_;

 public:
  // Names still open to later binding, in lower case, with pointers to their expressions inside
  // the Program. Runtime::Compile takes the list only after Run has succeeded.
  std::vector<std::pair<std::wstring, Expr*>> unresolved_;
};

namespace {

// Binds names that earlier texts left to run time to the procedures and
// variables declared since; script-level names come before global members.
void BindLateNames(Module& module) {
  auto& list = module.unresolved;
  auto bound = [&](std::pair<std::wstring, Expr*>& entry) {
    auto it = module.names.find(entry.first);
    if (it == module.names.end()) return false;
    Expr& e = *entry.second;
    if (it->second.kind == Symbol::Proc) {
      e.kind = ExprKind::Proc;
    } else if (it->second.kind == Symbol::Variable) {
      e.kind = ExprKind::Global;
    } else {
      // A later text's implicit variable: a procedure's undeclared name may
      // find it at run time.
      if (!e.globalSlot && e.moduleSlot < 0) e.moduleSlot = it->second.index;
      return false;
    }
    e.slot = it->second.index;
    return true;
  };
  // The predicate does the binding itself as a side effect, and returns true for the entries that
  // need no further look.
  list.erase(std::remove_if(list.begin(), list.end(), bound), list.end());
}

}  // namespace

void Runtime::Compile(std::unique_ptr<Program> program, std::unique_ptr<SourceText> source) {
  // The names are copied whole because compiling also changes existing entries: an implicit
  // variable may turn declared, or a procedure's name move to a new index. The other tables only
  // grow at the end, so their old sizes are enough to undo them.
  const auto names = module_.names;
  const size_t globals = module_.globals.size();
  const size_t constants = module_.constants.size();
  const size_t procs = module_.procs.size();
  std::vector<std::pair<std::wstring, Expr*>> unresolved;
  try {
    Compiler compiler(*this, *program, source.get());
    compiler.Run();
    unresolved = std::move(compiler.unresolved_);
  } catch (...) {
    module_.names = names;
    module_.globals.resize(globals);
    module_.constants.resize(constants);
    module_.procs.resize(procs);
    throw;
  }
  // The module must own the program and source from here on, since procs and the unresolved list
  // hold raw pointers into them. Moving the unique_ptr leaves the objects where they are, so those
  // pointers stay valid.
  module_.programs.push_back(std::move(program));
  module_.sources.push_back(std::move(source));
  BindLateNames(module_);
  // Added after the binding pass, so this text's own open names are first looked at when the next
  // text is compiled.
  module_.unresolved.insert(module_.unresolved.end(), unresolved.begin(), unresolved.end());
}

}  // namespace velt::script
