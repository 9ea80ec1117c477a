// Execution of compiled texts: statements walk the resolved tree, values
// follow the Variant rules of value.cpp, objects are reached only through
// IDispatch (GetIDsOfNames at every access, since the objects' DISPIDs may
// change between calls), and runtime errors are C++ exceptions that the
// statement loop turns into Err under On Error Resume Next.
#include <cstring>
#include <cwctype>
#include <exception>
#include <new>

#include "platform/activscript.h"
#include "script/runtime.h"

namespace velt::script {

namespace {

// Objects are asked with the neutral English locale: numbers use '.'.
constexpr LCID kScriptLcid = 9;
constexpr USHORT kFixedSize = 0x0010;  // FADF_FIXEDSIZE: a Dim'd array ReDim may not change
// Bounds raises error 9 for a longer list before it evaluates a single bound.
constexpr UINT kMaxDimensions = 60;

// How a statement tells the blocks around it that they are being left. A loop consumes its own
// kind and passes the others outward, so an Exit For inside a Do also ends the Do. ExitProc
// travels up to the procedure or main body, where the value is dropped.
enum class Flow : uint8_t { Normal, ExitDo, ExitFor, ExitProc };

struct HresultText {
  HRESULT hr;
  const wchar_t* text;
};
constexpr HresultText kHresultTexts[] = {
    {E_FAIL, L"Unspecified error"},
    {E_NOTIMPL, L"Not implemented"},
    {E_NOINTERFACE, L"No such interface supported"},
    {E_POINTER, L"Invalid pointer"},
    {E_ABORT, L"Operation aborted"},
    {E_UNEXPECTED, L"Catastrophic failure"},
    {E_ACCESSDENIED, L"Access is denied."},
    {E_INVALIDARG, L"The parameter is incorrect."},
    {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {DISP_E_BADINDEX, L"Invalid index."},
    {DISP_E_EXCEPTION, L"Exception occurred."},
    {DISP_E_NONAMEDARGS, L"Does not support named arguments."},
    {DISP_E_BADVARTYPE, L"Bad variable type."},
    {DISP_E_PARAMNOTOPTIONAL, L"Parameter not optional."},
    {DISP_E_DIVBYZERO, L"Division by zero."},
};

// Turns a COM failure into the number a script sees in Err. Codes of the form 0x800Axxxx give
// their low word, so 0x800A01B6 becomes 438; ScodeOfError goes the other way. A code with no
// mapping stays as it is, a negative number.
int32_t NumberOfHresult(HRESULT hr) {
  switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME: return 438;
    case DISP_E_BADPARAMCOUNT: return 450;
    case DISP_E_TYPEMISMATCH: return 13;
    case DISP_E_PARAMNOTFOUND: return 448;
    case DISP_E_OVERFLOW: return 6;
    case E_OUTOFMEMORY: return 7;
    default: break;
  }
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x800A0000u) return hr & 0xFFFF;
  return hr;
}

[[noreturn]] void RaiseFromDispatch(HRESULT hr, EXCEPINFO& info) {
  ScriptError error;
  if (hr == DISP_E_EXCEPTION) {
    // Must come first: an object may leave the fields below empty until this callback fills them.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    // wCode wins over scode. If both are 0, the error keeps DISP_E_EXCEPTION itself as its number.
    const int32_t number = info.wCode ? info.wCode : info.scode;
    error.number = number ? NumberOfHresult(number) : hr;
    error.description = std::wstring(velt::platform::BstrView(info.bstrDescription));
    error.source = std::wstring(velt::platform::BstrView(info.bstrSource));
  } else {
    error.number = NumberOfHresult(hr);
  }
  // The strings in info belong to the receiver of the call. They have been copied by now, and the
  // throw leaves no later place to free them.
  velt::platform::ClearExcepInfo(&info);
  throw error;
}

// Keeps the position of the caller across a call that returned normally;
// an error leaves the callee's position for the report.
struct PositionGuard {
  // The count is compared with the one at construction, not with zero, so a guard created while
  // another exception is unwinding still restores on a normal exit. When a caller resumes after an
  // error, ExecBlock sets a new position at its next statement.
  PositionGuard(Position& pos) : slot(pos), saved(pos), exceptions(std::uncaught_exceptions()) {}
  ~PositionGuard() {
    if (std::uncaught_exceptions() == exceptions) slot = saved;
  }
  Position& slot;
  Position saved;
  int exceptions;
};

// Releases the enumerator on every way out of a For Each, including an error thrown by the loop
// body.
struct EnumeratorHolder {
  IEnumVARIANT* e = nullptr;
  ~EnumeratorHolder() {
    if (e) e->Release();
  }
};

}  // namespace

// The runtime's own texts come first, then the table above, so a number found in both gets the
// runtime's wording.
std::wstring DescribeError(int32_t number) {
  if (std::wstring_view t = ErrorText(number); !t.empty()) return std::wstring(t);
  for (const HresultText& h : kHresultTexts)
    if (h.hr == number) return h.text;
  return L"Unknown runtime error";
}

SCODE ScodeOfError(int32_t number) {
  // Numbers from 1 to 65535 are packed into a failure code: 13 becomes 0x800A000D. Others pass
  // unchanged, so 0 and 70000 remain non-negative, which COM reads as success.
  if (number > 0 && number <= 0xFFFF) return static_cast<SCODE>(0x800A0000u | static_cast<uint32_t>(number));
  return number;
}

std::wstring SourceText::LineText(int line) const {
  size_t start = 0;
  for (int i = 0; i < line; ++i) {
    const size_t nl = text.find(L'\n', start);
    if (nl == std::wstring::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find(L'\n', start);
  if (end == std::wstring::npos) end = text.size();
  if (end > start && text[end - 1] == L'\r') --end;
  return text.substr(start, end - start);
}

// Variables of one running procedure or main body. Code reads them through slots, which first
// point at own; CallProc redirects the slot of a by-reference parameter to the caller's variable.
// own must not be resized, and a Frame must not be copied, because slots would then point at the
// wrong storage.
struct Frame {
  explicit Frame(int32_t count, const SourceText* src) : own(count), slots(count), source(src) {
    for (int32_t i = 0; i < count; ++i) slots[i] = &own[i];
  }
  std::vector<Value> own;
  std::vector<Value*> slots;
  // Kept per frame, so a called procedure starts with it off. An error there unwinds to the
  // nearest calling frame that has it on.
  bool resumeNext = false;
  const SourceText* source;
};

// Holds nothing but the reference, so it is created wherever needed; lasting state is in Runtime
// and per-call state in Frame.
struct Interpreter {
  Runtime& rt;

  // ---- statements ----
  Flow ExecBlock(const Block& block, Frame& f) {
    for (const auto& s : block) {
      // Interrupted is not a ScriptError, so On Error Resume Next cannot swallow it.
      if (rt.interrupt_.load(std::memory_order_relaxed)) throw Interrupted{};
      // Recorded before the statement runs, because RunProgram reads it after an error to say
      // where the failure happened.
      rt.pos_ = {f.source, s->line, s->column};
      Flow flow;
      // Tested for each statement, since the one before may have switched it. An error is caught
      // by the innermost block of a resuming frame, so execution goes on with the next statement
      // of that block, not after the enclosing loop or If.
      if (!f.resumeNext) {
        flow = Exec(*s, f);
      } else {
        try {
          flow = Exec(*s, f);
        } catch (const ScriptError& e) {
          SetErr(e);
          continue;
        } catch (const std::bad_alloc&) {
          SetErr(ScriptError{7, {}, {}});
          continue;
        }
      }
      // An Exit skips the rest of the block and is left to the caller to interpret.
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  void SetErr(const ScriptError& e) {
    rt.err_.number = e.number;
    // Only gaps are filled, so a description or source given to Err.Raise or supplied by an object
    // survives.
    rt.err_.description = e.description.empty() ? DescribeError(e.number) : e.description;
    rt.err_.source = e.source.empty() ? std::wstring(kRuntimeSource) : e.source;
  }

  Flow Exec(const Stmt& s, Frame& f) {
    switch (s.kind) {
      // The right side is evaluated before Assign looks at the target, so its side effects come
      // before those of the target's object and indices.
      case StmtKind::Assign: Assign(*s.target, Eval(*s.value, f), false, f); return Flow::Normal;
      case StmtKind::Set: Assign(*s.target, Eval(*s.value, f), true, f); return Flow::Normal;
      case StmtKind::Call: CallStatement(*s.target, f); return Flow::Normal;
      case StmtKind::If:
        for (size_t i = 0; i < s.conditions.size(); ++i) {
          if (BranchTaken(*s.conditions[i], f)) return ExecBlock(s.blocks[i], f);
        }
        // blocks[i] belongs to conditions[i], and one block more than conditions is the Else part:
        // two conditions with three blocks leave the third for it.
        if (s.blocks.size() > s.conditions.size()) return ExecBlock(s.blocks.back(), f);
        return Flow::Normal;
      case StmtKind::Select: return ExecSelect(s, f);
      case StmtKind::For: return ExecFor(s, f);
      case StmtKind::ForEach: return ExecForEach(s, f);
      case StmtKind::Do: return ExecDo(s, f);
      case StmtKind::Exit:
        switch (s.exit) {
          case ExitKind::Do: return Flow::ExitDo;
          case ExitKind::For: return Flow::ExitFor;
          default: return Flow::ExitProc;
        }
      case StmtKind::With: return ExecWith(s, f);
      case StmtKind::OnErrorResumeNext:
        f.resumeNext = true;
        // Both On Error forms also wipe the last error, so Err.Number reads 0 afterwards.
        rt.err_ = {};
        return Flow::Normal;
      case StmtKind::OnErrorGoto0:
        f.resumeNext = false;
        rt.err_ = {};
        return Flow::Normal;
      case StmtKind::ReDim:
        // Handled one after another: if the second array fails, the first has already been
        // changed.
        for (const Dimension& d : s.dims) ReDim(d, s.preserve, f);
        return Flow::Normal;
      case StmtKind::Erase: Erase(*s.target, f); return Flow::Normal;
      case StmtKind::Nop: return Flow::Normal;
    }
    return Flow::Normal;
  }

  // Under On Error Resume Next a failing condition resumes at the next
  // statement, which is the first of its branch.
  bool BranchTaken(const Expr& condition, Frame& f) {
    if (!f.resumeNext) return ConditionTrue(EvalValue(condition, f));
    try {
      return ConditionTrue(EvalValue(condition, f));
    } catch (const ScriptError& e) {
      // A memory failure is not caught here. It goes to the enclosing ExecBlock, which skips the
      // whole If.
      SetErr(e);
      return true;
    }
  }

  Flow ExecSelect(const Stmt& s, Frame& f) {
    // The subject is evaluated once. The tests run in order and stop at the first match, so
    // expressions in later cases are never evaluated.
    const Value v = EvalValue(*s.value, f);
    for (const CaseClause& clause : s.cases) {
      bool match = clause.isElse;
      for (const CaseTest& t : clause.tests) {
        if (match) break;
        // A fresh copy for each test, because matching it to a literal may change its type and the
        // next test needs the original.
        Value subject = v;
        Value low = EvalValue(*t.low, f);
        // For Case 10 and a subject of "10", the text becomes the number 10 and the two match. If
        // the case literal changed nothing, a literal subject may convert the case value instead;
        // a range leaves that second step out.
        if (!CoerceAgainstLiteral(*t.low, subject) && t.kind != CaseTest::Range) {
          CoerceAgainstLiteral(*s.value, low);
        }
        switch (t.kind) {
          case CaseTest::Equal: match = Compare(subject, low) == 0; break;
          case CaseTest::Is: match = ConditionTrue(Comparison(t.op, subject, low)); break;
          case CaseTest::Range: {
            Value high = EvalValue(*t.high, f);
            // The upper bound gets its own copy, so each bound converts the subject by its own
            // literal.
            Value upper = v;
            CoerceAgainstLiteral(*t.high, upper);
            const int a = Compare(subject, low), b = Compare(upper, high);
            // A comparison result of 2 is no ordering and must be ruled out explicitly, as it
            // would satisfy a >= 0. For 5 in 1 To 10, a is positive and b negative, so the range
            // matches.
            match = a != 2 && b != 2 && a >= 0 && b <= 0;
            break;
          }
        }
      }
      if (match) return ExecBlock(clause.body, f);
    }
    return Flow::Normal;
  }

  static Value Numeric(Value v) {
    if (v.IsString()) return Value::R8(ToDouble(v));
    ToDouble(v);  // Null, objects and arrays are no loop bounds
    return v;
  }

  Flow ExecFor(const Stmt& s, Frame& f) {
    Value start = Numeric(EvalValue(*s.value, f));
    // Limit and step are evaluated once, before the variable is first assigned, so changes made in
    // the body do not move them.
    const Value limit = Numeric(EvalValue(*s.limit, f));
    const Value step = s.step ? Numeric(EvalValue(*s.step, f)) : Value::I2(1);
    // The direction is fixed here. A step of 0 counts as upward and repeats while the variable
    // does not exceed the limit.
    const bool down = ToDouble(step) < 0;
    Assign(*s.target, std::move(start), false, f);
    while (true) {
      // The variable is read again on each pass, so the body may change it. It is tested before
      // the body runs: For i = 1 To 3 leaves i at 4, and For i = 3 To 1 with the default step runs
      // no pass.
      const int c = Compare(EvalValue(*s.target, f), limit);
      if (down ? c < 0 : c > 0) break;
      const Flow flow = ExecBlock(s.blocks[0], f);
      if (flow == Flow::ExitFor) break;
      if (flow != Flow::Normal) return flow;
      Assign(*s.target, Arithmetic(BinaryOp::Add, EvalValue(*s.target, f), step), false, f);
      // ExecBlock checks for an interrupt once per statement, so a loop with an empty body would
      // never notice one without this.
      if (rt.interrupt_.load(std::memory_order_relaxed)) throw Interrupted{};
    }
    return Flow::Normal;
  }

  // Stores an element of a For Each: objects by reference, others by value.
  void StoreElement(const Expr& target, Value v, Frame& f) {
    // Read before v is moved into the call, where it might already be empty.
    const bool isObject = v.IsObject();
    Assign(target, std::move(v), isObject, f);
  }

  Flow ExecForEach(const Stmt& s, Frame& f) {
    Value collection = Eval(*s.value, f);
    if (collection.IsArray()) {
      SAFEARRAY* sa = collection.array();
      // The elements are walked as one flat run whatever the number of dimensions: bounds of 3 and
      // 2 elements give 6 passes. An array without dimensions gives none.
      size_t count = sa->cDims ? 1 : 0;
      for (USHORT d = 0; d < sa->cDims; ++d) count *= sa->rgsabound[d].cElements;
      for (size_t k = 0; k < count; ++k) {
        StoreElement(*s.target, Value::CopyOf(static_cast<VARIANT*>(sa->pvData)[k]), f);
        const Flow flow = ExecBlock(s.blocks[0], f);
        if (flow == Flow::ExitFor) break;
        if (flow != Flow::Normal) return flow;
      }
      return Flow::Normal;
    }
    if (!collection.IsObject()) Raise(451);
    IDispatch* object = RequireObject(collection);
    EnumeratorHolder holder;
    {
      velt::platform::ScopedVariant result;
      // The collection is asked for its enumerator through the standard member for that purpose.
      // QueryInterface below gives holder its own reference, which therefore does not depend on
      // this result.
      InvokeInto(object, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, nullptr, result.get());
      IUnknown* unknown = nullptr;
      // Objects return the enumerator under either type, so both are accepted before the real
      // interface is requested.
      if (result->vt == VT_UNKNOWN) unknown = result->punkVal;
      if (result->vt == VT_DISPATCH) unknown = result->pdispVal;
      if (!unknown || FAILED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&holder.e)))) {
        // Reset so the holder's destructor does not release whatever the failed query left in the
        // pointer.
        holder.e = nullptr;
        Raise(451);
      }
    }
    while (true) {
      VARIANT item;
      VariantInit(&item);
      ULONG fetched = 0;
      const HRESULT hr = holder.e->Next(1, &item, &fetched);
      if (FAILED(hr)) {
        VariantClear(&item);
        // Next supplies no exception details, so an empty structure stands in and the error is
        // built from the code alone.
        EXCEPINFO none{};
        RaiseFromDispatch(hr, none);
      }
      // Either sign ends the loop, so an enumerator that returns S_OK with no item does not cause
      // an extra pass.
      if (hr == S_FALSE || fetched == 0) {
        VariantClear(&item);
        break;
      }
      // The loop value takes over the VARIANT's contents, so item must not be cleared after this.
      StoreElement(*s.target, Value::Adopt(item), f);
      const Flow flow = ExecBlock(s.blocks[0], f);
      if (flow == Flow::ExitFor) break;
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  bool LoopTestPasses(const Stmt& s, Frame& f) { return ConditionTrue(EvalValue(*s.conditions[0], f)); }

  Flow ExecDo(const Stmt& s, Frame& f) {
    // One loop covers all forms of Do: a top test can prevent the first pass, a bottom test
    // cannot. With no test at all, the loop ends by an Exit, an error or an interrupt.
    while (true) {
      if (s.test == LoopTest::WhileTop && !LoopTestPasses(s, f)) break;
      if (s.test == LoopTest::UntilTop && LoopTestPasses(s, f)) break;
      const Flow flow = ExecBlock(s.blocks[0], f);
      if (flow == Flow::ExitDo) break;
      if (flow != Flow::Normal) return flow;
      if (s.test == LoopTest::WhileBottom && !LoopTestPasses(s, f)) break;
      if (s.test == LoopTest::UntilBottom && LoopTestPasses(s, f)) break;
      if (rt.interrupt_.load(std::memory_order_relaxed)) throw Interrupted{};
    }
    return Flow::Normal;
  }

  Flow ExecWith(const Stmt& s, Frame& f) {
    // Empties the hidden slot on every exit, errors included, so the object is not held until the
    // procedure ends. The With expression is evaluated once, and members written with a leading
    // dot read it from this slot through withSlot.
    struct Clear {
      Value& v;
      ~Clear() { v.Clear(); }
    } clear{*f.slots[s.slot]};
    *f.slots[s.slot] = Eval(*s.value, f);
    return ExecBlock(s.blocks[0], f);
  }

  Value& DimensionTarget(const Dimension& d, Frame& f) {
    return d.global ? rt.module_.globals[d.slot] : *f.slots[d.slot];
  }

  static std::vector<SAFEARRAYBOUND> ZeroBased(const std::vector<int32_t>& upper) {
    std::vector<SAFEARRAYBOUND> bounds;
    // A bound names the last index, so 4 gives five elements, 0 to 4, and -1 gives an empty array.
    for (int32_t u : upper) bounds.push_back({static_cast<ULONG>(u + 1), 0});
    return bounds;
  }

  static SAFEARRAY* NewArray(const std::vector<int32_t>& upper) {
    const std::vector<SAFEARRAYBOUND> bounds = ZeroBased(upper);
    return NewVariantArray(bounds.data(), static_cast<UINT>(bounds.size()));
  }

  std::vector<int32_t> Bounds(const std::vector<ExprPtr>& exprs, Frame& f) {
    if (exprs.size() > kMaxDimensions) Raise(9);
    std::vector<int32_t> upper;
    for (const auto& e : exprs) {
      const int32_t u = ToInt32(EvalValue(*e, f));
      // -1 is allowed as the empty array; anything lower has no element count.
      if (u < -1) Raise(9);
      upper.push_back(u);
    }
    return upper;
  }

  void MakeFixedArrays(const std::vector<Dimension*>& dims, Frame& f) {
    for (const Dimension* d : dims) {
      SAFEARRAY* sa = NewArray(Bounds(d->bounds, f));
      // The mark makes ReDim refuse the array with error 10 and makes Erase keep its shape.
      sa->fFeatures |= kFixedSize;
      DimensionTarget(*d, f) = Value::Array(sa);
    }
  }

  void ReDim(const Dimension& d, bool preserve, Frame& f) {
    Value& target = DimensionTarget(d, f);
    const std::vector<int32_t> upper = Bounds(d.bounds, f);
    // Fetched after the bounds are evaluated, since a function called in them may have replaced
    // the array.
    SAFEARRAY* old = target.array();
    if (old && (old->fFeatures & kFixedSize)) Raise(10);
    if (preserve && old) {
      if (old->cDims != upper.size()) Raise(9);
      // With Preserve only the last dimension may change: from (2, 3) to (2, 5) works, to (3, 3)
      // raises error 9.
      for (size_t k = 0; k + 1 < upper.size(); ++k)
        if (old->rgsabound[k].cElements != static_cast<ULONG>(upper[k] + 1)) Raise(9);
      const SAFEARRAYBOUND last{static_cast<ULONG>(upper.back() + 1), 0};
      // The whole shape is checked here because SafeArrayRedim is given just the last bound.
      CheckArraySize(ZeroBased(upper).data(), static_cast<UINT>(upper.size()));
      if (FAILED(SafeArrayRedim(old, &last))) Raise(7);
      return;
    }
    // The new array is built before the old one is replaced, so a failed allocation leaves the
    // variable as it was.
    target = Value::Array(NewArray(upper));
  }

  void Erase(const Expr& target, Frame& f) {
    // Null means the name belongs to a host object's global member, which cannot be erased.
    Value* var = VariableRef(target, f);
    if (!var || !var->IsArray()) Raise(13);
    SAFEARRAY* sa = var->array();
    // A dynamic array disappears altogether and needs a ReDim before it is indexed again. A fixed
    // one keeps its bounds and has its elements cleared one by one.
    if (!(sa->fFeatures & kFixedSize)) {
      var->Clear();
      return;
    }
    size_t count = 1;
    for (USHORT d = 0; d < sa->cDims; ++d) count *= sa->rgsabound[d].cElements;
    for (size_t k = 0; k < count; ++k) AsValue(static_cast<VARIANT*>(sa->pvData)[k]).Clear();
  }

  // ---- calls ----
  Value CallProc(int32_t index, const std::vector<ExprPtr>& args, Frame& caller) {
    // Copied, so the entry stays usable if the procedure table changes during the call.
    const ProcEntry entry = rt.module_.procs[index];
    const Procedure& p = *entry.proc;
    // The count must match exactly and is checked before any argument is evaluated, so a wrong
    // call has no side effects.
    if (args.size() != p.params.size()) Raise(450);
    if (rt.depth_ >= kMaxCallDepth) Raise(28);
    Frame f(p.localCount, entry.source);
    for (size_t i = 0; i < args.size(); ++i) {
      // A by-reference parameter shares the caller's variable when the argument is a bare name. An
      // argument such as x(1), (x) or x + 1 is evaluated into the parameter's own slot, and
      // changes to it are lost on return.
      Value* bound = p.params[i].byVal ? nullptr : BindableRef(*args[i], caller);
      if (bound) {
        f.slots[i] = bound;
      } else {
        f.own[i] = Eval(*args[i], caller);
      }
    }
    // Without the restore, an error later in the calling statement would be reported at the last
    // line of the procedure.
    PositionGuard position(rt.pos_);
    struct Depth {
      int& d;
      explicit Depth(int& depth) : d(depth) { ++d; }
      ~Depth() { --d; }
    } depth(rt.depth_);
    // Made anew for each call, after the parameters are bound.
    MakeFixedArrays(p.fixedArrays, f);
    // The returned Flow is ignored: leaving the procedure is all that ExitProc asks for.
    ExecBlock(p.body, f);
    // A function's result lives in the slot just after its parameters, so with two parameters it
    // is own[2]. It can be moved because the frame is about to go.
    return p.isFunction ? std::move(f.own[p.params.size()]) : Value();
  }

  // The variable an argument names, for passing by reference.
  Value* BindableRef(const Expr& e, Frame& f) {
    if (!e.args.empty() || e.hasParens) return nullptr;
    switch (e.kind) {
      case ExprKind::Local: return f.slots[e.slot];
      case ExprKind::Global: return &rt.module_.globals[e.slot];
      case ExprKind::Dynamic: {
        IDispatch* object = nullptr;
        DISPID id = 0;
        // A host object's member is not a variable; with null the argument is evaluated through
        // Eval, which calls the member.
        if (FindGlobalMember(e.name, &object, &id)) return nullptr;
        return FallbackSlot(e, f);
      }
      default: return nullptr;
    }
  }

  std::vector<Value> EvalArgs(const std::vector<ExprPtr>& args, Frame& f) {
    std::vector<Value> out;
    out.reserve(args.size());
    // Arguments are evaluated left to right and objects stay objects; reducing them to their
    // default value is left to the code that uses them.
    for (const auto& a : args) out.push_back(Eval(*a, f));
    return out;
  }

  void CallStatement(const Expr& e, Frame& f) {
    switch (e.kind) {
      case ExprKind::Proc: CallProc(e.slot, e.args, f); return;
      case ExprKind::Builtin: {
        std::vector<Value> args = EvalArgs(e.args, f);
        CallBuiltin(rt, e.slot, args);
        return;
      }
      case ExprKind::Member: EvalMember(e, f); return;
      case ExprKind::Dynamic: {
        IDispatch* object = nullptr;
        DISPID id = 0;
        if (FindGlobalMember(e.name, &object, &id)) {
          std::vector<Value> args = EvalArgs(e.args, f);
          Invoke(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &args, nullptr);
          return;
        }
        Value* var = FallbackSlot(e, f);
        if (!var) Raise(500, L"Variable is undefined: '" + e.name + L"'");
        // Naming a plain value as a statement is an error; an object, or an array with an index,
        // may stand there.
        if (!var->IsObject() && !(var->IsArray() && !e.args.empty())) {
          Raise(13, L"Type mismatch: '" + e.name + L"'");
        }
        Index(*var, e, f);
        return;
      }
      case ExprKind::Local:
      case ExprKind::Global:
      case ExprKind::Item: {
        Value v = Eval(e, f);
        if (e.kind != ExprKind::Item && e.args.empty()) {
          if (!v.IsObject()) Raise(13, L"Type mismatch: '" + e.name + L"'");
          Invoke(RequireObject(v), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, nullptr);
        }
        return;
      }
      case ExprKind::ErrObject: return;
      default: Raise(13);
    }
  }

  // ---- objects ----
  IDispatch* RequireObject(const Value& v) {
    // Error 424 means the value is not an object, 91 that it is an object variable holding none.
    // The returned pointer is borrowed from v, so the caller has to keep v alive while using it.
    if (!v.IsObject()) Raise(424);
    if (!v.object()) Raise(91);
    return v.object();
  }

  DISPID IdOf(IDispatch* object, const std::wstring& name) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, kScriptLcid, &id);
    // A success code with DISPID_UNKNOWN counts as not found too.
    if (FAILED(hr) || id == DISPID_UNKNOWN) {
      Raise(438, L"Object doesn't support this property or method: '" + name + L"'");
    }
    return id;
  }

  void InvokeInto(IDispatch* object, DISPID id, WORD flags, std::vector<Value>* args, Value* put, VARIANT* result) {
    // The VARIANTs passed on are plain copies of what args and put still own, so they are not
    // cleared here. Up to six fit in the local array, which spares the usual call an allocation.
    const size_t n = (args ? args->size() : 0) + (put ? 1 : 0);
    VARIANT inline_[6];
    std::vector<VARIANT> heap;
    VARIANT* rg = inline_;
    if (n > 6) {
      heap.resize(n);
      rg = heap.data();
    }
    // Reverse order: the last argument first, a put value before all.
    size_t k = 0;
    // For o.p(1, 2) = 9 the array becomes 9, 2, 1.
    if (put) rg[k++] = put->var();
    if (args) {
      for (size_t i = args->size(); i-- > 0;) rg[k++] = (*args)[i].var();
    }
    // A put must name its value argument with this ID; that is how the object tells the new value
    // from the indices.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{n ? rg : nullptr, put ? &named : nullptr, static_cast<UINT>(n), put ? 1u : 0u};
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr = object->Invoke(id, IID_NULL, kScriptLcid, flags, &params, result, &info, &argErr);
    if (FAILED(hr)) {
      // The caller must have initialised result, as it is cleared on failure. This has to happen
      // first because RaiseFromDispatch does not return.
      VariantClear(result);
      RaiseFromDispatch(hr, info);
    }
    velt::platform::ClearExcepInfo(&info);
  }

  Value Invoke(IDispatch* object, DISPID id, WORD flags, std::vector<Value>* args, Value* put) {
    VARIANT result;
    VariantInit(&result);
    InvokeInto(object, id, flags, args, put, &result);
    return Value::Adopt(result);
  }

  IDispatch* ItemObject(int32_t index) {
    NamedItem& item = rt.items_[index];
    if (!item.fetched) {
      // Set before the host is asked, so a failed fetch is remembered as null and the host is not
      // asked again. The item keeps the reference and Reset releases it; callers borrow the
      // pointer.
      item.fetched = true;
      item.object = rt.host_.FetchItem(item.name);
    }
    return item.object;
  }

  bool FindGlobalMember(const std::wstring& name, IDispatch** object, DISPID* id) {
    // The first item that knows the name wins. Callers ask here before they look for a variable,
    // so a host's global member hides a script variable of the same name.
    for (size_t i = 0; i < rt.items_.size(); ++i) {
      // The host's own hosts pass ISPERSISTENT (0x40) where they mean global
      // members; both bits make the members global names.
      if (!(rt.items_[i].flags & (SCRIPTITEM_GLOBALMEMBERS | SCRIPTITEM_ISPERSISTENT))) continue;
      IDispatch* candidate = ItemObject(static_cast<int32_t>(i));
      if (!candidate) continue;
      LPOLESTR names[1] = {const_cast<LPOLESTR>(name.c_str())};
      DISPID found = DISPID_UNKNOWN;
      if (SUCCEEDED(candidate->GetIDsOfNames(IID_NULL, names, 1, kScriptLcid, &found)) && found != DISPID_UNKNOWN) {
        *object = candidate;
        *id = found;
        return true;
      }
    }
    return false;
  }

  // Finds the variable behind a name that turned out not to be a global member. At module level,
  // using the slot marks it as made. Inside a procedure, the module variable is taken once its
  // mark is set, and the procedure's own slot before that: with moduleSlot 3, made[3] decides
  // between globals[3] and slots[e.slot]. Null means there is no slot to fall back on.
  Value* FallbackSlot(const Expr& e, Frame& f) {
    std::vector<uint8_t>& made = rt.module_.made;
    if (e.globalSlot) {
      if (e.slot < 0) return nullptr;
      // The list grows on demand, and the added entries are 0, meaning not made.
      if (made.size() <= static_cast<size_t>(e.slot)) made.resize(e.slot + 1);
      made[e.slot] = 1;
      return &rt.module_.globals[e.slot];
    }
    if (e.moduleSlot >= 0 && static_cast<size_t>(e.moduleSlot) < made.size() && made[e.moduleSlot]) {
      return &rt.module_.globals[e.moduleSlot];
    }
    return e.slot < 0 ? nullptr : f.slots[e.slot];
  }

  // A variable named by a resolved name; null when it is a global member.
  Value* VariableRef(const Expr& e, Frame& f) {
    switch (e.kind) {
      case ExprKind::Local: return f.slots[e.slot];
      case ExprKind::Global: return &rt.module_.globals[e.slot];
      case ExprKind::Dynamic: return BindableRefIgnoringArgs(e, f);
      default: return nullptr;
    }
  }

  Value* BindableRefIgnoringArgs(const Expr& e, Frame& f) {
    IDispatch* object = nullptr;
    DISPID id = 0;
    if (FindGlobalMember(e.name, &object, &id)) return nullptr;
    Value* var = FallbackSlot(e, f);
    if (!var) Raise(500, L"Variable is undefined: '" + e.name + L"'");
    return var;
  }

  std::vector<LONG> Indices(std::vector<Value>& args, SAFEARRAY* sa) {
    if (args.size() != sa->cDims) Raise(9);
    std::vector<LONG> indices;
    indices.reserve(args.size());
    // The arguments are moved from here, so they must not be used again. An object as index counts
    // by its default value.
    for (Value& a : args) indices.push_back(ToInt32(rt.ValueOf(std::move(a))));
    return indices;
  }

  VARIANT* Element(SAFEARRAY* sa, std::vector<Value>& args) {
    const std::vector<LONG> indices = Indices(args, sa);
    void* p = nullptr;
    // The returned pointer leads into the array's own storage and is good only until the array is
    // resized or freed.
    if (FAILED(SafeArrayPtrOfIndex(sa, indices.data(), &p))) Raise(9);
    return static_cast<VARIANT*>(p);
  }

  // `v(args)`: an element of an array, or the default member of an object.
  Value Index(Value& v, const Expr& e, Frame& f) {
    if (e.args.empty()) {
      // Parentheses make the difference: o() calls the default member, while o yields the object
      // itself.
      if (v.IsObject() && e.hasParens) {
        return Invoke(RequireObject(v), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, nullptr);
      }
      return v;
    }
    // Evaluated before v is examined, because v may refer to a variable that an argument's
    // function call changes.
    std::vector<Value> args = EvalArgs(e.args, f);
    if (v.IsArray()) return Value::CopyOf(*Element(v.array(), args));
    if (v.IsObject()) return Invoke(RequireObject(v), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &args, nullptr);
    Raise(13);
  }

  Value EvalMember(const Expr& e, Frame& f) {
    if (e.object && e.object->kind == ExprKind::ErrObject) return ErrMember(e, f, nullptr);
    // Holding the object in a local keeps it alive even if evaluating an argument reassigns the
    // variable it came from. Without an object expression, the value comes from the enclosing
    // With.
    const Value holder = e.object ? Eval(*e.object, f) : *f.slots[e.withSlot];
    IDispatch* object = RequireObject(holder);
    std::vector<Value> args = EvalArgs(e.args, f);
    const DISPID id = IdOf(object, e.name);
    return Invoke(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &args, nullptr);
  }

  // A null put reads a property or calls a method; otherwise put is the value to store.
  Value ErrMember(const Expr& e, Frame& f, Value* put) {
    std::wstring name(e.name);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    std::vector<Value> args = EvalArgs(e.args, f);
    ScriptError& err = rt.err_;
    if (put) {
      if (!args.empty()) Raise(450);
      if (name == L"number") err.number = ToInt32(rt.ValueOf(*put));
      else if (name == L"description") err.description = ToText(rt.ValueOf(*put));
      else if (name == L"source") err.source = ToText(rt.ValueOf(*put));
      else Raise(438);
      return {};
    }
    // Raise does not return; the Value() after it only gives both branches the same type.
    if (name == L"number") return args.empty() ? Value::I4(err.number) : (Raise(450), Value());
    if (name == L"description") return Value::Str(err.description);
    if (name == L"source") return Value::Str(err.source);
    if (name == L"clear") {
      err = {};
      return {};
    }
    if (name == L"raise") {
      if (args.empty() || args.size() > 3) Raise(450);
      ScriptError raised;
      raised.number = ToInt32(rt.ValueOf(args[0]));
      // A number that maps to no failure code would be reported as success.
      if (ScodeOfError(raised.number) >= 0) Raise(5);
      if (args.size() > 1) raised.source = ToText(rt.ValueOf(args[1]));
      if (args.size() > 2) raised.description = ToText(rt.ValueOf(args[2]));
      // rt.err_ is not touched here: ExecBlock fills it if the script resumes, otherwise the error
      // goes on to RunProgram.
      throw raised;
    }
    Raise(438);
  }

  static bool IsNumberLiteral(const Expr& e) {
    if (e.kind != ExprKind::Const) return false;
    const VARTYPE vt = e.constant.vt();
    return vt == VT_I2 || vt == VT_I4 || vt == VT_R8;
  }

  // A literal decides how a text meets a number: a number literal reads
  // the text as a number, a text literal writes the number as text.
  // Answers whether it changed `other`.
  static bool CoerceAgainstLiteral(const Expr& literal, Value& other) {
    // Thus "10" compared with the literal 9 is read as 10, and a variable holding 5 compared with
    // the literal "5" becomes text.
    if (IsNumberLiteral(literal) && other.IsString()) {
      other = Value::R8(ToDouble(other));
      return true;
    }
    if (literal.kind == ExprKind::Const && literal.constant.IsString() &&
        (other.vt() == VT_I2 || other.vt() == VT_I4 || other.vt() == VT_R8)) {
      other = Value::Str(ToText(other));
      return true;
    }
    return false;
  }

  // Relies on the comparison operators standing together in the enum, from Eq to Ge.
  static bool IsComparison(BinaryOp op) { return op >= BinaryOp::Eq && op <= BinaryOp::Ge; }

  bool SameObject(const Value& a, const Value& b) {
    if (!a.IsObject() || !b.IsObject()) Raise(424);
    // Two empty references are the same; an empty one and an object are not.
    if (!a.object() || !b.object()) return a.object() == b.object();
    IUnknown* x = nullptr;
    IUnknown* y = nullptr;
    // One object may expose different IDispatch pointers, but its IUnknown pointer is unique, so
    // that is what gets compared. The null test below keeps two failed queries from counting as
    // equal.
    a.object()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&x));
    b.object()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&y));
    const bool same = x == y && x != nullptr;
    if (x) x->Release();
    if (y) y->Release();
    return same;
  }

  // ---- expressions ----
  // An operand's value without copying what a variable or constant holds;
  // anything else is evaluated into `scratch`.
  static bool IsPlainOperand(const Expr& e) {
    return e.kind == ExprKind::Const ||
           ((e.kind == ExprKind::Local || e.kind == ExprKind::Global) && e.args.empty() && !e.hasParens);
  }

  const Value& Operand(const Expr& e, Frame& f, Value& scratch) {
    const Value* held = nullptr;
    if (e.kind == ExprKind::Const) {
      held = &e.constant;
    } else if (e.args.empty() && !e.hasParens) {
      if (e.kind == ExprKind::Local) held = f.slots[e.slot];
      if (e.kind == ExprKind::Global) held = &rt.module_.globals[e.slot];
    }
    // The result may refer straight to the variable, so it is good only until that variable
    // changes. An object has to go through EvalValue to yield its default value.
    if (held && !held->IsObject()) return *held;
    scratch = EvalValue(e, f);
    return scratch;
  }

  Value EvalValue(const Expr& e, Frame& f) {
    Value v = Eval(e, f);
    // Eval can return an object; use this function where a plain value is needed, since it fetches
    // the default member.
    if (!v.IsObject()) return v;
    return rt.ValueOf(std::move(v));
  }

  Value Eval(const Expr& e, Frame& f) {
    switch (e.kind) {
      case ExprKind::Const: return e.constant;
      case ExprKind::Local:
        if (e.args.empty() && !e.hasParens) return *f.slots[e.slot];
        return Index(*f.slots[e.slot], e, f);
      case ExprKind::Global: {
        Value& v = rt.module_.globals[e.slot];
        if (e.args.empty() && !e.hasParens) return v;
        return Index(v, e, f);
      }
      case ExprKind::Dynamic: {
        IDispatch* object = nullptr;
        DISPID id = 0;
        if (FindGlobalMember(e.name, &object, &id)) {
          std::vector<Value> args = EvalArgs(e.args, f);
          return Invoke(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &args, nullptr);
        }
        Value* var = FallbackSlot(e, f);
        if (!var) Raise(500, L"Variable is undefined: '" + e.name + L"'");
        if (e.args.empty() && !e.hasParens) return *var;
        return Index(*var, e, f);
      }
      case ExprKind::Item: {
        IDispatch* object = ItemObject(e.slot);
        if (!object) Raise(424);
        Value v = Value::Object(object);
        if (e.args.empty()) return v;
        return Index(v, e, f);
      }
      case ExprKind::Proc: return CallProc(e.slot, e.args, f);
      case ExprKind::Builtin: {
        std::vector<Value> args = EvalArgs(e.args, f);
        return CallBuiltin(rt, e.slot, args);
      }
      case ExprKind::ErrObject: return Value::I4(rt.err_.number);
      case ExprKind::Member: return EvalMember(e, f);
      // The parentheses matter to BindableRef, which finds no variable in such a node, so f (x)
      // passes a copy.
      case ExprKind::Paren: return Eval(*e.object, f);
      case ExprKind::Unary: {
        Value scratch;
        const Value& v = Operand(*e.object, f, scratch);
        return e.unary == UnaryOp::Negate ? Negate(v) : Not(v);
      }
      case ExprKind::Binary: {
        // A name on a binary node marks the object identity test. Its operands go through Eval,
        // since EvalValue would replace the objects with their default values.
        if (!e.name.empty()) return Value::Bool(SameObject(Eval(*e.object, f), Eval(*e.right, f)));
        Value scratchA, scratchB;
        // The left operand is read in place only when nothing evaluated
        // after it can change it.
        const Value* a = IsPlainOperand(*e.right) ? &Operand(*e.object, f, scratchA)
                                                  : &(scratchA = EvalValue(*e.object, f));
        // In x + F() the left value was copied before F runs, so an F that changes x does not
        // alter the sum.
        const Value* b = &Operand(*e.right, f, scratchB);
        if (IsComparison(e.op) && (a->IsString() || b->IsString())) {
          // Coercion against a literal needs copies it may change.
          if (a != &scratchA) scratchA = *a;
          if (b != &scratchB) scratchB = *b;
          // The literal on the right decides first, the one on the left only if nothing was
          // converted: "10" > 9 compares 10 with 9 as numbers.
          if (!CoerceAgainstLiteral(*e.right, scratchA)) CoerceAgainstLiteral(*e.object, scratchB);
          return Binary(e.op, scratchA, scratchB);
        }
        return Binary(e.op, *a, *b);
      }
      default: Raise(51);
    }
  }

  // ---- assignment ----
  void Assign(const Expr& target, Value v, bool isSet, Frame& f) {
    // Set demands an object and stores the reference; a plain assignment stores the object's
    // default value. This is settled before the target is resolved, so a wrong value never reaches
    // it.
    if (isSet) {
      if (!v.IsObject()) Raise(424);
    } else if (v.IsObject()) {
      v = rt.ValueOf(std::move(v));
    }
    const WORD putFlag = isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    switch (target.kind) {
      case ExprKind::Local:
      case ExprKind::Global: {
        Value& var = target.kind == ExprKind::Local ? *f.slots[target.slot] : rt.module_.globals[target.slot];
        if (target.args.empty()) {
          var = std::move(v);
        } else {
          AssignIndexed(var, target, std::move(v), putFlag, f);
        }
        return;
      }
      case ExprKind::Dynamic: {
        IDispatch* object = nullptr;
        DISPID id = 0;
        if (FindGlobalMember(target.name, &object, &id)) {
          std::vector<Value> args = EvalArgs(target.args, f);
          Invoke(object, id, putFlag, &args, &v);
          return;
        }
        Value* var = FallbackSlot(target, f);
        if (!var) Raise(500, L"Variable is undefined: '" + target.name + L"'");
        if (target.args.empty()) {
          *var = std::move(v);
        } else {
          AssignIndexed(*var, target, std::move(v), putFlag, f);
        }
        return;
      }
      case ExprKind::Member: {
        if (target.object && target.object->kind == ExprKind::ErrObject) {
          ErrMember(target, f, &v);
          return;
        }
        // Same order as in EvalMember: object, arguments, name, then the call, so a missing member
        // is noticed only after the arguments have been evaluated.
        const Value holder = target.object ? Eval(*target.object, f) : *f.slots[target.withSlot];
        IDispatch* object = RequireObject(holder);
        std::vector<Value> args = EvalArgs(target.args, f);
        const DISPID id = IdOf(object, target.name);
        Invoke(object, id, putFlag, &args, &v);
        return;
      }
      case ExprKind::Item:
        if (!target.args.empty()) {
          // A temporary is enough here, because the value is put into the object it refers to.
          // Without arguments, the assignment would replace the host's item itself, which raises
          // error 501.
          Value item = Value::Object(ItemObject(target.slot));
          AssignIndexed(item, target, std::move(v), putFlag, f);
          return;
        }
        Raise(501);
      default: Raise(501);
    }
  }

  void AssignIndexed(Value& var, const Expr& target, Value v, WORD putFlag, Frame& f) {
    // As in Index, the arguments come first because they may change what var holds.
    std::vector<Value> args = EvalArgs(target.args, f);
    if (var.IsArray()) {
      AsValue(*Element(var.array(), args)) = std::move(v);
      return;
    }
    if (var.IsObject()) {
      Invoke(RequireObject(var), DISPID_VALUE, putFlag, &args, &v);
      return;
    }
    Raise(13);
  }
};

Runtime::~Runtime() { Reset(); }

// Must not run during a script, whose frames use the trees and variables dropped here;
// Engine::Close defers it for that reason.
void Runtime::Reset() {
  for (NamedItem& item : items_) {
    if (item.object) item.object->Release();
  }
  items_.clear();
  // Values may hold objects whose release calls back in: move them out first.
  std::deque<Value> globals;
  globals.swap(module_.globals);
  globals.clear();
  module_ = Module{};
  err_ = {};
}

Value Runtime::ValueOf(Value v) {
  Interpreter in{*this};
  // A default member may itself return an object, so up to four are followed. The limit keeps an
  // object that returns itself from looping forever: it ends in error 13. A plain value passes
  // through untouched.
  for (int i = 0; i < 4 && v.IsObject(); ++i) {
    IDispatch* object = in.RequireObject(v);
    v = in.Invoke(object, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, nullptr);
  }
  if (v.IsObject()) Raise(13);
  return v;
}

bool Runtime::RunProgram(Program& program, const SourceText& source, RuntimeFailure* failure) {
  struct Running {
    int& r;
    explicit Running(int& running) : r(running) { ++r; }
    ~Running() { --r; }
  } running(running_);
  // Only the outermost run clears an old interrupt; a nested one must not cancel a stop meant for
  // the run around it.
  if (running_ == 1) interrupt_ = false;
  Interpreter in{*this};
  PositionGuard position(pos_);
  // Errors raised before the first statement, such as a bad bound of a fixed array, are thus
  // reported on the text's first line.
  pos_ = {&source, 0, 0};
  try {
    Frame f(program.main.localCount, &source);
    in.MakeFixedArrays(program.main.fixedArrays, f);
    in.ExecBlock(program.main.body, f);
    return true;
  } catch (const ScriptError& e) {
    failure->error = e;
  } catch (const Interrupted&) {
    // An interrupted run counts as finished: the host asked for the stop, so there is no error to
    // report.
    return true;
  } catch (const std::bad_alloc&) {
    failure->error = ScriptError{7, {}, {}};
  } catch (const std::exception&) {
    failure->error = ScriptError{51, {}, {}};
  }
  // Read before the function returns, because the guard then puts the outer position back.
  failure->where = pos_;
  if (failure->error.description.empty()) failure->error.description = DescribeError(failure->error.number);
  if (failure->error.source.empty()) failure->error.source = std::wstring(kRuntimeSource);
  return false;
}

}  // namespace velt::script
