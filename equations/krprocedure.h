// User procedures: calls into procedures of user libraries written in C or
// Fortran.  The model library derives one class per procedure call from
// KR_ProcedureType_C or KR_ProcedureType_F; this library looks the entry
// point up, packs the argument values, checks the status and outputs the
// procedure returns, arranges its derivative matrix, and gives the
// equation rows that stand for its outputs (KR_ProcedureEquationType).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equations/expressionnode.h"
#include "equations/krequationtype.h"
#include "foundation/dllloader.h"
#include "foundation/krptrvector.h"
#include "foundation/veltexp_api.h"
#include "model/krincrementalupdate.h"

class KR_COMPONENTLISTNAME;
class KR_IncrementalUpdate;
class KR_VarParamProp;
class KR_Variable;

enum KR_CallType : int32_t {
  KR_CallNone = -1,
  KR_CallOutputs = 0,
  KR_CallPre = 1,
  KR_CallPost = 2,
  KR_CallDerivatives = 3,
  KR_CallOutputsAndDerivatives = 4,
};

// The two entry-point forms (D a pointer to doubles, I to 64-bit integers):
// "DIDIIIIIDIDIII" below procedure-interface version 3, "IDIDIIIIDIIIIIDI"
// from version 3.  The status (ifail) is the 7th and the 16th argument.
using KR_ProcedureEntry = void (*)(double*, int64_t*, double*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*,
                                   double*, int64_t*, double*, int64_t*, int64_t*, int64_t*);
using KR_Procedure13Entry = void (*)(int64_t*, double*, int64_t*, double*, int64_t*, int64_t*, int64_t*, int64_t*,
                                     double*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*, double*, int64_t*);

inline constexpr const char* kProcedureSignature = "DIDIIIIIDIDIII";
inline constexpr const char* kProcedure13Signature = "IDIDIIIIDIIIIIDI";
inline constexpr int kProcedure13Version = 3;
inline constexpr size_t kProcedureStringField = 40;

// The entry point of a handle in either form.  A missing entry point
// answers a stand-in of the same form that reports the user error status 4.
VELTEXP_API KR_ProcedureEntry GetProcedureAddress(DLLFunction* function);
VELTEXP_API KR_Procedure13Entry GetProcedure13Address(DLLFunction* function);

class VELTEXP_CLASS KR_ProcedureType : public KR_PtrVectorObject, public ExpressionProcedure {
 public:
  // Results of CheckIFailAndOutputs.
  static constexpr int kStatusWarning = 47;
  static constexpr int kStatusSevere = 48;
  static constexpr int kUserError = static_cast<int>(0xA0000032u);
  static constexpr int kIndefiniteOutput = static_cast<int>(0x8000028Fu);
  static constexpr int kOutputErrorCode = static_cast<int>(0x8000FFFFu);
  // The status after the procedure's component list could not be activated.
  static constexpr int kComponentListFailure = -1;

  KR_ProcedureType();
  ~KR_ProcedureType() override;
  KR_ProcedureType(const KR_ProcedureType&) = delete;
  KR_ProcedureType& operator=(const KR_ProcedureType&) = delete;

  // Counted from 1; the last Release deletes.
  ULONG AddRef() override;
  ULONG Release() override;
  // Does nothing: the references decide.
  void Destroy() override;
  // The empty text.
  const char* Name() const override;
  virtual const char* ProcedureName() const = 0;
  virtual const char* LibraryName() const = 0;
  virtual KR_COMPONENTLISTNAME* ComponentListName();
  // Fill a derivative matrix and the outputs; negative on failure.
  int CallDerivatives(double* matrix, int* status) override = 0;
  int CallEvaluate(double* outputs, int* status) override = 0;
  virtual int Precall(bool flag);
  virtual int Postcall(bool flag);
  // Output i (from 1); null outside.
  virtual KR_Variable* OutputVar(int i) const;

  int OutputCount() const override { return m_outputs; }
  // The inputs the derivative matrix has a column for.
  int InputCount() const override { return m_derivativeInputs; }
  int EquationCount() const { return m_outputs; }
  void SetLookupContext(const void* context) override;
  void SetUpdateController(KR_IncrementalUpdate* controller, bool store);
  // The controller entry points are looked up through; null once it has
  // gone (the twin's block that set it may go before the procedure).
  KR_IncrementalUpdate* LookupController() const;
  static bool AlwaysCall() { return false; }

  // --- construction ----------------------------------------------------------
  // A zeroed argument array of nArgs slots, the outputs from slot nInputs,
  // and the variables array (inputs + outputs).
  void FinalizeConstruction(int nInputs, int nArgs);
  int64_t* Arguments() noexcept { return m_arguments.data(); }
  size_t ArgumentSlots() const noexcept { return m_arguments.size(); }
  int64_t* OutputSlots() noexcept { return m_arguments.empty() ? nullptr : m_arguments.data() + m_inputs; }
  int Inputs() const noexcept { return m_inputs; }
  void SetDerivativeInputs(int n) noexcept { m_derivativeInputs = n > 0 ? n : 0; }
  int DerivativeInputs() const noexcept { return m_derivativeInputs; }
  // Variable i (from 0: inputs, then outputs); false outside.
  bool SetVariable(int i, KR_Variable* variable);

  // The objects whose values the packing calls read, in order.
  void AddArgumentObject(KR_VarParamProp* object) { m_argumentObjects.push_back(object); }
  void RewindArguments() noexcept { m_cursor = 0; }
  size_t ArgumentCursor() const noexcept { return m_cursor; }

  // --- entry point ---------------------------------------------------------------
  // Answer the status: 0 with an entry point, negative after a failure.
  int EnsureDLLLoaded();
  int EnsureCompatibleDLLLoaded(int version);
  DLLFunction* Function() const noexcept { return m_function; }
  int Status() const noexcept { return m_status; }

  // --- packing: each answers the inputs-changed flag; a count that does not
  // fit the arguments left or the argument array fails with a message ---------
  bool PackIntegerArray(int64_t* dst, int nDims, const int64_t* dims);
  bool PackRealArray(double* dst, int nDims, const int64_t* dims);
  virtual bool PackStr(char* dst, const char* src) = 0;
  virtual bool PackStringArray(char* dst, int nDims, const int64_t* dims) = 0;
  bool InputsChanged() const noexcept { return m_inputsChanged; }
  void SetInputsChanged(bool on) noexcept { m_inputsChanged = on; }
  // False after a packing call that did not fit.
  bool PackingFailed() const noexcept { return m_packingFailed; }

  int CheckIFailAndOutputs(int64_t ifail, KR_CallType type, bool report);

  // --- derivatives -----------------------------------------------------------------
  virtual void HandleDerivatives(bool after) = 0;
  double* DerivativeMatrix() noexcept { return m_derivatives.data(); }
  double* FilledMatrix() noexcept { return m_filled; }
  int64_t DerivativeSize() const noexcept { return m_derivativeSize; }

  void SetMode(bool mode, int n);
  bool Mode() const noexcept { return m_mode; }
  const std::vector<double>& Perturbations() const noexcept { return m_perturbations; }
  void ForceCall();
  bool LastCall(KR_CallType type) const noexcept { return m_lastCall == type; }
  KR_CallType LastCallType() const noexcept { return static_cast<KR_CallType>(m_lastCall); }
  bool PresetOutputs() const noexcept;
  static const char* CallTypeName(KR_CallType type);
  // Bytes of one argument element of a value type code.
  static int TypeSize(int type);

 protected:
  // After the arrays are made; the C form sets up its argument list.
  virtual void ArgumentsFinalized();
  // The next count elements, or null (with a message) when they do not fit.
  KR_VarParamProp* const* TakeArguments(uint64_t count, const char* what);
  // The element count of a dimension list, or -1 (with a message) when it
  // does not fit the arguments.
  int64_t ElementCount(int nDims, const int64_t* dims, const char* what);
  bool InsideArguments(const void* dst, uint64_t bytes) const noexcept;
  bool OutsideArguments(const void* dst) const noexcept;
  void PrepareDerivatives(size_t cells, size_t filledOffset);
  void RefusePacking(const char* what, uint64_t count);
  // Packs the current values of the next arguments into dst, one element
  // each, through read; an element that differs sets the inputs-changed flag.
  template <typename T, typename Read, typename Differs>
  bool PackArray(T* dst, int nDims, const int64_t* dims, const char* what, Read read, Differs differs);
  bool m_inputsChanged = true;

 private:
  int Lookup(const char* signature);
  // Activates the procedure's component list, if it has one; false (the
  // failure reported, status kComponentListFailure) when it is not active.
  bool ComponentsActive();
  void ProcError(int code);
  void KeepLookup(KR_IncrementalUpdate* controller);

  // Not told when the controller goes: kept with its serial.
  velt::ControllerRef m_lookup;
  std::vector<int64_t> m_arguments;
  std::vector<double> m_derivatives;
  double* m_filled = nullptr;
  std::vector<double> m_perturbations;
  int64_t m_derivativeSize = 0;
  DLLFunction* m_function = nullptr;  // owned
  int32_t m_inputs = 0;
  int32_t m_derivativeInputs = 0;
  int32_t m_outputs = 0;
  std::vector<KR_Variable*> m_variables;
  std::vector<KR_VarParamProp*> m_argumentObjects;
  size_t m_cursor = 0;
  bool m_mode = false;
  bool m_packingFailed = false;
  uint32_t m_refCount = 1;
  int32_t m_status = 0;
  int32_t m_lastCall = KR_CallNone;
};

// C convention: texts of at most 39 characters and a zero byte in 40-byte
// fields; a string array is an array of pointers to such fields.
class VELTEXP_CLASS KR_ProcedureType_C : public KR_ProcedureType {
 public:
  KR_ProcedureType_C();
  ~KR_ProcedureType_C() override;
  // Sets up the argument list after construction.
  virtual void SetUpArguments() = 0;
  bool PackStr(char* dst, const char* src) override;
  // dst is an array of char* (one 40-byte field each).
  bool PackStringArray(char* dst, int nDims, const int64_t* dims) override;
  // The matrix (inputs x outputs, row per output) is negated in place.
  void HandleDerivatives(bool after) override;

 protected:
  void ArgumentsFinalized() override;
};

// Fortran convention: 40 bytes of text padded with blanks, no terminator; a
// string array is a run of 40-byte fields.
class VELTEXP_CLASS KR_ProcedureType_F : public KR_ProcedureType {
 public:
  KR_ProcedureType_F();
  ~KR_ProcedureType_F() override;
  bool PackStr(char* dst, const char* src) override;
  bool PackStringArray(char* dst, int nDims, const int64_t* dims) override;
  // The procedure fills a column-major matrix in the second half; it is
  // written negated, row per output, into the first half.
  void HandleDerivatives(bool after) override;
};

// One output of a procedure call as a row of the equation system.
class VELTEXP_CLASS KR_ProcedureEquationType : public KR_EquationType {
 public:
  // Holds one reference on proc.
  KR_ProcedureEquationType(KR_ProcedureType* proc, int output, int call, KR_Containable* owner, const char* name,
                           int index, short torn, const char* suffix);
  ~KR_ProcedureEquationType() override;

  KR_ProcedureType* ProcedureEquation(int call) const override;
  int Precall(bool flag) override;
  int Postcall(bool flag) override;
  int Torn() const override;
  KR_Variable* OutputVar() const override;

  KR_ProcedureType* Procedure() const noexcept { return m_procedure; }
  int Output() const noexcept { return m_output; }
  int Call() const noexcept { return m_call; }

 private:
  KR_ProcedureType* m_procedure;
  int16_t m_torn;
  int32_t m_output;
  int32_t m_call;
};
