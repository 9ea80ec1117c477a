/*
 * Prepares calls to external procedures and judges what they return. FinalizeConstruction sizes
 * the argument slots, a lookup finds and keeps the entry point, the packing functions copy current
 * model values into the slots or other buffers, and CheckIFailAndOutputs turns the procedure's
 * status into a result. Packing takes the argument objects through one shared cursor, so arrays
 * must be packed in the order of those objects. m_lastCall, m_inputsChanged and m_status carry
 * state from one step to the next. The C and Fortran classes differ in how they lay out strings
 * and derivatives, and an equation object holds a counted reference to its procedure and forwards
 * to it.
 */
#include "equations/krprocedure.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/numeric.h"
#include "foundation/tqprint.h"
#include "foundation/tqvalue.h"
#include "model/krcomponentlist.h"
#include "model/krincrementalupdate.h"
#include "model/krvariable.h"
#include "model/krvarparamprop.h"

namespace {

// Stand-ins with the forms of the real entry points, so that a missing
// procedure is never called through a pointer of another type: each hands
// its status argument to the loader's dummy of its own form.
void MissingProcedure(double* a1, int64_t* a2, double* a3, int64_t* a4, int64_t* a5, int64_t* a6, int64_t* ifail,
                      int64_t*, double*, int64_t*, double*, int64_t*, int64_t*, int64_t*) {
  // Only the first seven arguments are handed on, ifail being the seventh; the seven unnamed ones
  // are not touched.
  VELTDUMMY(a1, a2, a3, a4, a5, a6, ifail);
}

void MissingProcedure13(int64_t* a1, double* a2, int64_t* a3, double* a4, int64_t* a5, int64_t* a6, int64_t* a7,
                        int64_t* a8, double* a9, int64_t* a10, int64_t* a11, int64_t* a12, int64_t* a13,
                        int64_t* a14, double* a15, int64_t* ifail) {
  VELT13DUMMY(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, ifail);
}

// An element's integer: defined for NaN and out-of-range values (0 for NaN,
// saturated otherwise).
int64_t IntegerOf(const KR_Value& value) {
  // Converting an out-of-range double with a plain cast is undefined in C++, so a real takes the
  // checked conversion and the other types give their own integer.
  if (value.ValueType() == TQValue::kReal) return velt::TruncateToInt64(value.Real());
  return value.Integer();
}

// A NaN on either side counts as a difference, so a NaN input is rewritten and marks the inputs as
// changed at every packing. 0.0 and -0.0 compare equal, so a change of sign alone is not written.
bool DiffersAsReal(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

KR_ProcedureEntry GetProcedureAddress(DLLFunction* function) {
  void* address = GetVELTFunctionAddress(function);
  if (address == nullptr || address == reinterpret_cast<void*>(&VELTDUMMY)) return &MissingProcedure;
  return reinterpret_cast<KR_ProcedureEntry>(address);
}

KR_Procedure13Entry GetProcedure13Address(DLLFunction* function) {
  void* address = GetVELT13FunctionAddress(function);
  if (address == nullptr || address == reinterpret_cast<void*>(&VELT13DUMMY)) return &MissingProcedure13;
  return reinterpret_cast<KR_Procedure13Entry>(address);
}

// --- KR_ProcedureType ---------------------------------------------------------

KR_ProcedureType::KR_ProcedureType() = default;

// The function is held from the first successful lookup until here, so its entry address must not
// be used after the procedure object is gone.
KR_ProcedureType::~KR_ProcedureType() {
  if (m_function != nullptr) ReleaseFunction(m_function);
}

ULONG KR_ProcedureType::AddRef() { return ++m_refCount; }

// The object deletes itself when the last reference goes, so a caller must not touch it after an
// answer of 0. At a count of 0 nothing is deleted and the count does not wrap.
ULONG KR_ProcedureType::Release() {
  if (m_refCount == 0) return 0;
  const uint32_t left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

void KR_ProcedureType::Destroy() {}
const char* KR_ProcedureType::Name() const { return ""; }
// The default of no list makes ComponentsActive succeed at once, so only a type that overrides
// this can fail there.
KR_COMPONENTLISTNAME* KR_ProcedureType::ComponentListName() { return nullptr; }
int KR_ProcedureType::Postcall(bool) { return 0; }

KR_Variable* KR_ProcedureType::OutputVar(int i) const {
  // Outputs are numbered from 1 and follow the inputs: with three inputs, output 1 is slot 3. The
  // sum is made in 64 bits so that an extreme i cannot overflow before the range test.
  const int64_t slot = static_cast<int64_t>(m_inputs) + i - 1;
  if (i < 1 || i > m_outputs || slot < 0 || static_cast<size_t>(slot) >= m_variables.size()) return nullptr;
  return m_variables[static_cast<size_t>(slot)];
}

void KR_ProcedureType::SetLookupContext(const void* context) {
  // The context handed by the expression nodes is the current update
  // controller; it replaces the lookup controller only when there is one.
  if (context != nullptr) KeepLookup(const_cast<KR_IncrementalUpdate*>(static_cast<const KR_IncrementalUpdate*>(context)));
}

void KR_ProcedureType::SetUpdateController(KR_IncrementalUpdate* controller, bool) {
  if (controller != nullptr) KeepLookup(controller);
}

void KR_ProcedureType::KeepLookup(KR_IncrementalUpdate* controller) { m_lookup = velt::ControllerRef(controller); }

KR_IncrementalUpdate* KR_ProcedureType::LookupController() const { return m_lookup.Get(); }

void KR_ProcedureType::FinalizeConstruction(int nInputs, int nArgs) {
  const int args = nArgs > 0 ? nArgs : 0;
  // Keeps the inputs between 0 and the number of arguments, so the outputs cannot be negative: 5
  // inputs of 3 arguments become 3 inputs and 0 outputs.
  const int inputs = nInputs < 0 ? 0 : (nInputs > args ? args : nInputs);
  m_arguments.assign(static_cast<size_t>(args), 0);
  m_inputs = inputs;
  m_derivativeInputs = inputs;
  m_outputs = args - inputs;
  // A repeated call clears every variable set so far, so SetVariable has to follow this call.
  m_variables.assign(static_cast<size_t>(args), nullptr);
  // Comes last because an override works on slots that must already have their final size.
  ArgumentsFinalized();
}

void KR_ProcedureType::ArgumentsFinalized() {}

// i counts from 0 over inputs and outputs together, unlike the number OutputVar takes. Before
// FinalizeConstruction the list has no slots to fill and the answer is false.
bool KR_ProcedureType::SetVariable(int i, KR_Variable* variable) {
  if (i < 0 || static_cast<size_t>(i) >= m_variables.size()) return false;
  m_variables[static_cast<size_t>(i)] = variable;
  return true;
}

// --- entry point -----------------------------------------------------------------

int KR_ProcedureType::EnsureDLLLoaded() { return Lookup(kProcedureSignature); }

int KR_ProcedureType::EnsureCompatibleDLLLoaded(int version) {
  // The version matters only until an entry point is kept; after that Lookup returns without using
  // the signature.
  return Lookup(version >= kProcedure13Version ? kProcedure13Signature : kProcedureSignature);
}

// Activation answers the number of components of an active list (any
// number, none included) and a negative answer when there is none.
bool KR_ProcedureType::ComponentsActive() {
  KR_COMPONENTLISTNAME* list = ComponentListName();
  if (list == nullptr) return true;
  const int answer = list->ActivateComponentList();
  if (answer >= 0) return true;
  // Set before ProcError, which prints the status already in place when it is given a negative
  // code.
  m_status = kComponentListFailure;
  ProcError(answer);
  return false;
}

// Answers 0 with m_function set, or a negative status. The component list is activated on every
// call, even when the entry point is already known, because it can fail later on.
int KR_ProcedureType::Lookup(const char* signature) {
  if (!ComponentsActive()) return m_status;
  // A kept entry point was found before: only a component-list failure
  // since then can have left a status, and that one has passed.
  if (m_function != nullptr) {
    m_status = 0;
    return m_status;
  }
  DLLInitializationData* init = const_cast<DLLInitializationData*>(GetDLLInitializationData());
  // A kept controller does the search itself; without one the search goes through the named DLL
  // directly.
  KR_IncrementalUpdate* lookup = LookupController();
  m_function = lookup != nullptr
                   ? lookup->FindDLLFunction(ProcedureName(), LibraryName(), init, signature)
                   : FindVELTFunctionInNamedDLL(ProcedureName(), LibraryName(), init, signature);
  if (m_function == nullptr) {
    ProcError(0);
    // A failed lookup is a failure whatever the loader's word says.
    if (m_status >= 0) m_status = static_cast<int32_t>(static_cast<uint32_t>(m_status) | 0x80000000u);
    if (m_status == 0) m_status = static_cast<int32_t>(velt::kDllNotFound);
    return m_status;
  }
  m_status = 0;
  return m_status;
}

// Only code 0 asks the loader for its error and overwrites m_status. Any other code reports a
// component problem under the status the caller has set beforehand.
void KR_ProcedureType::ProcError(int code) {
  const char* procedure = ProcedureName() != nullptr ? ProcedureName() : "";
  const char* library = LibraryName() != nullptr ? LibraryName() : "";
  if (code < 0) {
    TqPrint(m_status, "Error initializing components information (component mismatch?) for procedure %s in DLL %s",
            procedure, library);
    return;
  }
  if (code > 0) {
    TqPrint(m_status, "Warning initializing components information (component mismatch?) for procedure %s in DLL %s",
            procedure, library);
    return;
  }
  const uint32_t word = GetLastDLLError();
  m_status = static_cast<int32_t>(word);
  // Without the high bit the word is stored but nothing is printed; Lookup then turns it into a
  // failure.
  if ((word & 0x80000000u) == 0) return;
  // The low 16 bits hold the reason: 0x80000033 has 51 there and is reported as a procedure that
  // was not found.
  switch (word & 0xFFFFu) {
    case 51:
      TqPrint(m_status, "Failed to find procedure %s in DLL %s", procedure, library);
      break;
    case 52:
      TqPrint(m_status, "Failed to find DLL %s", library);
      break;
    case 0xFFFF:
      TqPrint(m_status, "Found, but failed to load DLL %s", library);
      break;
    default:
      TqPrint(m_status, "Loaded, but failed to initialize DLL %s (failure code=%d)", library,
              static_cast<int>(word & 0xFFFFu));
      break;
  }
}

int KR_ProcedureType::Precall(bool) {
  if (ComponentsActive()) return 0;
  // Forgets the earlier call, so PresetOutputs answers true after a failed start.
  m_lastCall = KR_CallNone;
  return -1;
}

// --- packing -------------------------------------------------------------------------

void KR_ProcedureType::RefusePacking(const char* what, uint64_t count) {
  // The packing functions return whether inputs changed, not whether they succeeded, so this flag
  // is the only sign of a refusal besides the message.
  m_packingFailed = true;
  TqPrint(kOutputErrorCode, "Arguments of procedure %s in %s: %s (%llu elements) do not fit",
          ProcedureName() != nullptr ? ProcedureName() : "", LibraryName() != nullptr ? LibraryName() : "", what,
          static_cast<unsigned long long>(count));
}

// Multiplies the dimensions: 2 by 3 gives 6, and no dimensions at all give 1, a scalar. A refusal
// has already been reported when the answer is -1.
int64_t KR_ProcedureType::ElementCount(int nDims, const int64_t* dims, const char* what) {
  uint64_t count = 1;
  if (nDims > 0 && dims == nullptr) {
    RefusePacking(what, 0);
    return -1;
  }
  for (int d = 0; d < nDims; ++d) {
    // The upper half of each slot is ignored, so a dimension of -1 is read as 4294967295.
    const uint64_t n = static_cast<uint32_t>(dims[d] & 0xFFFFFFFF);  // the low 32 bits of each
    if (n == 0) return 0;
    // Dividing first keeps the product within 32 bits. For 70000 by 70000 the limit is 61356, so
    // the second dimension is refused. A zero dimension ends the loop only if no earlier product
    // was refused.
    if (count > std::numeric_limits<uint32_t>::max() / n) {
      RefusePacking(what, count);
      return -1;
    }
    count *= n;
  }
  return static_cast<int64_t>(count);
}

KR_VarParamProp* const* KR_ProcedureType::TakeArguments(uint64_t count, const char* what) {
  // The subtraction relies on the cursor never being past the end, which holds here because it
  // moves only after this test. A refusal leaves it where it was.
  if (count > m_argumentObjects.size() - m_cursor) {
    RefusePacking(what, count);
    return nullptr;
  }
  KR_VarParamProp* const* first = m_argumentObjects.data() + m_cursor;
  m_cursor += static_cast<size_t>(count);
  return first;
}

bool KR_ProcedureType::InsideArguments(const void* dst, uint64_t bytes) const noexcept {
  const auto* begin = reinterpret_cast<const char*>(m_arguments.data());
  const auto* end = begin + m_arguments.size() * sizeof(int64_t);
  const auto* p = static_cast<const char*>(dst);
  // Compares the length with the room left instead of forming an end address that might overflow.
  // With 10 slots, a start at slot 8 leaves 16 bytes: two doubles fit, three do not.
  return p >= begin && p <= end && bytes <= static_cast<uint64_t>(end - p);
}

// Not the opposite of InsideArguments: a block that starts in the slots and runs past their end is
// neither inside nor outside, and the packing functions refuse it. For a buffer elsewhere the
// caller answers for the length.
bool KR_ProcedureType::OutsideArguments(const void* dst) const noexcept {
  const auto* begin = reinterpret_cast<const char*>(m_arguments.data());
  const auto* end = begin + m_arguments.size() * sizeof(int64_t);
  const auto* p = static_cast<const char*>(dst);
  return m_arguments.empty() || p < begin || p >= end;
}

// Shared by the integer and real packing, which supply how a value is read and when two elements
// differ. The destination is checked before any objects are taken, so a refusal does not move the
// cursor.
template <typename T, typename Read, typename Differs>
bool KR_ProcedureType::PackArray(T* dst, int nDims, const int64_t* dims, const char* what, Read read,
                                 Differs differs) {
  const int64_t count = ElementCount(nDims, dims, what);
  // A negative count was already reported by ElementCount, and a zero count is a valid array with
  // nothing to pack.
  if (count <= 0) return m_inputsChanged;
  const uint64_t n = static_cast<uint64_t>(count);
  if (dst == nullptr || (!OutsideArguments(dst) && !InsideArguments(dst, n * sizeof(T)))) {
    RefusePacking(what, n);
    return m_inputsChanged;
  }
  KR_VarParamProp* const* objects = TakeArguments(n, what);
  if (objects == nullptr) return m_inputsChanged;
  for (uint64_t i = 0; i < n; ++i) {
    const KR_Value* value = objects[i] != nullptr ? objects[i]->GetCurrentValue() : nullptr;
    // An object that is null or has no current value is packed as zero, so the later elements keep
    // their positions.
    const T v = value != nullptr ? read(*value) : T{};
    // Writing only on a difference keeps m_inputsChanged false when the same inputs are packed
    // again. The flag gathers over all packings, so the answer also covers earlier arrays.
    if (differs(dst[i], v)) {
      dst[i] = v;
      m_inputsChanged = true;
    }
  }
  return m_inputsChanged;
}

bool KR_ProcedureType::PackIntegerArray(int64_t* dst, int nDims, const int64_t* dims) {
  return PackArray(
      dst, nDims, dims, "integer array", [](const KR_Value& v) { return IntegerOf(v); },
      [](int64_t a, int64_t b) { return a != b; });
}

bool KR_ProcedureType::PackRealArray(double* dst, int nDims, const int64_t* dims) {
  return PackArray(
      dst, nDims, dims, "real array", [](const KR_Value& v) { return v.Real(); }, DiffersAsReal);
}

// --- status ------------------------------------------------------------------------------

int KR_ProcedureType::CheckIFailAndOutputs(int64_t ifail, KR_CallType type, bool report) {
  // Recorded before the status is judged, so a failed call still counts as the last one for
  // ForceCall and PresetOutputs.
  m_lastCall = type;
  // Stands for any status outside 1 to 4, which is therefore treated as a warning. Status 1 is the
  // full success.
  int result = kStatusWarning;
  switch (ifail) {
    case 1:
      result = 0;
      break;
    case 2:
      result = kStatusWarning;
      break;
    case 3:
      result = kStatusSevere;
      break;
    case 4:
      result = kUserError;
      // report silences this message only; an indefinite output is printed in either case.
      if (report)
        TqPrint(result, "%scall of %s in %s returned user error code", CallTypeName(type),
                ProcedureName() != nullptr ? ProcedureName() : "", LibraryName() != nullptr ? LibraryName() : "");
      break;
    default:
      break;
  }
  // Calls before and after the run are not checked for outputs, and a result that is already
  // negative is kept as it is. A derivatives call does have its outputs checked.
  if (type == KR_CallPre || type == KR_CallPost || result < 0) return result;
  const int64_t* outputs = OutputSlots();
  for (int i = 0; outputs != nullptr && i < m_outputs; ++i) {
    double v;
    // The 64-bit slots hold the bits of doubles; copying them avoids reading an integer object
    // through a double pointer, which C++ does not allow.
    std::memcpy(&v, &outputs[i], sizeof v);
    if (!std::isfinite(v)) {
      TqPrint(kOutputErrorCode, "Indefinite output(%d) value returned by procedure %s in %s", i + 1,
              ProcedureName() != nullptr ? ProcedureName() : "", LibraryName() != nullptr ? LibraryName() : "");
      // Replaces even a warning and stops at the first infinite or NaN output, which the message
      // numbers from 1.
      return kIndefiniteOutput;
    }
  }
  return result;
}

const char* KR_ProcedureType::CallTypeName(KR_CallType type) {
  switch (type) {
    case KR_CallOutputs:
      return "Outputs ";
    case KR_CallPre:
      return "Pre";
    case KR_CallPost:
      return "Post";
    case KR_CallDerivatives:
      return "Derivatives";
    case KR_CallOutputsAndDerivatives:
      return "Outputs and derivatives ";
    default:
      return "";
  }
}

int KR_ProcedureType::TypeSize(int type) {
  switch (type) {
    case TQValue::kInteger:
    case TQValue::kLogical:
    case TQValue::kReal:
      return 8;
    case TQValue::kString:
      return static_cast<int>(kProcedureStringField);
    default:
      // A type without a packed form has size 0, so a caller must not divide by the answer
      // unchecked.
      return 0;
  }
}

// --- derivatives and modes --------------------------------------------------------------

void KR_ProcedureType::PrepareDerivatives(size_t cells, size_t filledOffset) {
  // At least one element is allocated, so the matrix pointer stays valid with no inputs or no
  // outputs. For 3 inputs and 2 outputs the C layout takes 6 cells, and the Fortran layout 12 with
  // the filled part starting at 6.
  m_derivatives.assign(cells + filledOffset > 0 ? cells + filledOffset : 1, 0.0);
  m_filled = m_derivatives.data() + filledOffset;
  // Counts one matrix without the offset; HandleDerivatives compares it later to see that the
  // shape is still the one prepared.
  m_derivativeSize = static_cast<int64_t>(cells);
}

void KR_ProcedureType::SetMode(bool mode, int n) {
  // Perturbations are zeroed only when mode is false and n is positive; otherwise the earlier
  // array stays as it is.
  m_mode = mode;
  // A repeated call replaces the array.
  if (!mode && n > 0) m_perturbations.assign(static_cast<size_t>(n), 0.0);
}

void KR_ProcedureType::ForceCall() {
  // A computing call is stepped back to the stage before it, so PresetOutputs answers true again.
  // The other stages already give that answer and are left alone.
  if (m_lastCall == KR_CallOutputs || m_lastCall == KR_CallDerivatives || m_lastCall == KR_CallOutputsAndDerivatives)
    m_lastCall = KR_CallPre;
}

bool KR_ProcedureType::PresetOutputs() const noexcept {
  return m_lastCall == KR_CallNone || m_lastCall == KR_CallPre || m_lastCall == KR_CallPost;
}

// --- C convention -------------------------------------------------------------------------

KR_ProcedureType_C::KR_ProcedureType_C() = default;
KR_ProcedureType_C::~KR_ProcedureType_C() = default;

// FinalizeConstruction reaches this through the virtual hook once the slots are sized; a new size
// makes any address taken into the old slots unusable.
void KR_ProcedureType_C::ArgumentsFinalized() { SetUpArguments(); }

bool KR_ProcedureType_C::PackStr(char* dst, const char* src) {
  if (dst == nullptr) return m_inputsChanged;
  const char* text = src != nullptr ? src : "";
  const size_t length = std::strlen(text);
  constexpr size_t kMax = kProcedureStringField - 1;
  // A text too long for the field is cut to leave room for the terminator. It is copied without
  // comparing, so it marks the inputs as changed each time.
  if (length > kMax) {
    std::memcpy(dst, text, kMax);
    dst[kMax] = '\0';
    m_inputsChanged = true;
    return m_inputsChanged;
  }
  // Compared and written through the terminator.
  for (size_t i = 0; i <= length; ++i) {
    // Packing AB over ABC finds the first two characters equal and writes the terminator over C,
    // which marks a change. Bytes after the terminator are left as they were.
    if (dst[i] != text[i]) {
      dst[i] = text[i];
      m_inputsChanged = true;
    }
  }
  return m_inputsChanged;
}

bool KR_ProcedureType_C::PackStringArray(char* dst, int nDims, const int64_t* dims) {
  const int64_t count = ElementCount(nDims, dims, "string array");
  if (count <= 0) return m_inputsChanged;
  const uint64_t n = static_cast<uint64_t>(count);
  // For C the destination is a table of pointers, one to each string's field, so the range test
  // below measures n pointers and not the text.
  char** fields = reinterpret_cast<char**>(dst);
  if (fields == nullptr || (!OutsideArguments(dst) && !InsideArguments(dst, n * sizeof(char*)))) {
    RefusePacking("string array", n);
    return m_inputsChanged;
  }
  KR_VarParamProp* const* objects = TakeArguments(n, "string array");
  if (objects == nullptr) return m_inputsChanged;
  for (uint64_t i = 0; i < n; ++i) {
    const KR_Value* value = objects[i] != nullptr ? objects[i]->GetCurrentValue() : nullptr;
    // Stops at the first missing field. Strings packed before it stay, and the cursor has already
    // passed the whole array.
    if (fields[i] == nullptr) {
      RefusePacking("string array without a field", n);
      return m_inputsChanged;
    }
    PackStr(fields[i], value != nullptr ? value->String() : nullptr);
  }
  return m_inputsChanged;
}

// Called with false before the procedure runs, to zero the matrix, and with true afterwards, to
// change signs in place. A second call with true would turn the signs back.
void KR_ProcedureType_C::HandleDerivatives(bool after) {
  const size_t cells = static_cast<size_t>(DerivativeInputs()) * static_cast<size_t>(OutputCount());
  if (!after) {
    PrepareDerivatives(cells, 0);
    return;
  }
  double* m = FilledMatrix();
  // Guards against input or output counts that changed since the matrix was prepared, when the
  // loop would run over another size.
  if (m == nullptr || static_cast<int64_t>(cells) != DerivativeSize()) return;
  for (size_t i = 0; i < cells; ++i) m[i] = -m[i];
}

// --- Fortran convention -------------------------------------------------------------------

KR_ProcedureType_F::KR_ProcedureType_F() = default;
KR_ProcedureType_F::~KR_ProcedureType_F() = default;

bool KR_ProcedureType_F::PackStr(char* dst, const char* src) {
  if (dst == nullptr) return m_inputsChanged;
  const char* text = src != nullptr ? src : "";
  const size_t length = std::strlen(text);
  // Fills the whole field with blanks after the text and adds no terminator, so AB becomes A, B
  // and blanks to the end. Whoever reads it must go by the field's length.
  for (size_t i = 0; i < kProcedureStringField; ++i) {
    // A longer text is cut at the field's end.
    const char c = i < length ? text[i] : ' ';
    if (dst[i] != c) {
      dst[i] = c;
      m_inputsChanged = true;
    }
  }
  return m_inputsChanged;
}

bool KR_ProcedureType_F::PackStringArray(char* dst, int nDims, const int64_t* dims) {
  const int64_t count = ElementCount(nDims, dims, "string array");
  if (count <= 0) return m_inputsChanged;
  const uint64_t n = static_cast<uint64_t>(count);
  // Here the strings lie end to end in one block, string i starting i fields in, so the range test
  // measures n whole fields.
  if (dst == nullptr || (!OutsideArguments(dst) && !InsideArguments(dst, n * kProcedureStringField))) {
    RefusePacking("string array", n);
    return m_inputsChanged;
  }
  KR_VarParamProp* const* objects = TakeArguments(n, "string array");
  if (objects == nullptr) return m_inputsChanged;
  for (uint64_t i = 0; i < n; ++i) {
    const KR_Value* value = objects[i] != nullptr ? objects[i]->GetCurrentValue() : nullptr;
    PackStr(dst + i * kProcedureStringField, value != nullptr ? value->String() : nullptr);
  }
  return m_inputsChanged;
}

void KR_ProcedureType_F::HandleDerivatives(bool after) {
  const size_t n = static_cast<size_t>(DerivativeInputs());
  const size_t m = static_cast<size_t>(OutputCount());
  const size_t cells = n * m;
  if (!after) {
    // Reserves two matrices in one array: the procedure fills the second, and the result goes into
    // the first.
    PrepareDerivatives(cells, cells);
    return;
  }
  double* first = DerivativeMatrix();
  const double* filled = FilledMatrix();
  if (first == nullptr || filled == nullptr || static_cast<int64_t>(cells) != DerivativeSize()) return;
  // Negates and transposes: the procedure's outputs vary fastest, while the result keeps all
  // inputs of one output together. With 3 inputs and 2 outputs, output 1 and input 0 go from
  // filled[1] to first[3]. Separate halves keep cells from being overwritten before they are read.
  for (size_t o = 0; o < m; ++o) {
    for (size_t i = 0; i < n; ++i) first[o * n + i] = -filled[o + m * i];
  }
}

// --- KR_ProcedureEquationType ---------------------------------------------------------------

KR_ProcedureEquationType::KR_ProcedureEquationType(KR_ProcedureType* proc, int output, int call,
                                                   KR_Containable* owner, const char* name, int index, short torn,
                                                   const char* suffix)
    : KR_EquationType(owner, name, index, suffix), m_procedure(proc), m_torn(torn), m_output(output), m_call(call) {
  // Pairs with the Release in the destructor, so several equations can share one procedure and the
  // last one to go may delete it.
  if (m_procedure != nullptr) m_procedure->AddRef();
}

KR_ProcedureEquationType::~KR_ProcedureEquationType() {
  if (m_procedure != nullptr) m_procedure->Release();
}

KR_ProcedureType* KR_ProcedureEquationType::ProcedureEquation(int call) const {
  // Call 0 matches any equation; another number must be this equation's own, or the answer is
  // null.
  return call == 0 || call == m_call ? m_procedure : nullptr;
}

// Without a procedure there is nothing to prepare, and the answer 0 is the same as for success.
int KR_ProcedureEquationType::Precall(bool flag) { return m_procedure != nullptr ? m_procedure->Precall(flag) : 0; }
int KR_ProcedureEquationType::Postcall(bool flag) { return m_procedure != nullptr ? m_procedure->Postcall(flag) : 0; }
int KR_ProcedureEquationType::Torn() const { return m_torn; }
KR_Variable* KR_ProcedureEquationType::OutputVar() const {
  // m_output is handed on unchanged, so it must count from 1 as OutputVar expects; a number out of
  // range gives null.
  return m_procedure != nullptr ? m_procedure->OutputVar(m_output) : nullptr;
}
