// User procedures: entry-point lookup and its messages, the call forms of
// the fixture library, packing, status and output checks, derivative
// matrices, the pre- and post-call protocol and the procedure rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "foundation/dllloader.h"
#include "tests/equations/typestestsupport.h"

#ifndef VELT_PROCEDURE_FIXTURE_DIR
#error VELT_PROCEDURE_FIXTURE_DIR must name the fixture directory
#endif

namespace {

using exprtest::CapturedMessages;
using typestest::EquationArray;
using typestest::Pattern;

bool Saw(const CapturedMessages& m, const std::string& text) {
  for (const std::string& line : m.lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// A procedure call as generated code writes one: real inputs packed from
// the argument objects, the entry point called in the form of the
// procedure-interface version, the outputs checked.
template <class Base>
class CalcProcedure : public Base {
 public:
  // Keeps the two names as pointers, so the strings must outlive the procedure.
  // FinalizeConstruction is left to the derived class, whose overrides cannot be reached from this
  // constructor.
  CalcProcedure(const char* procedure, const char* library, int version, int outputs = 2)
      : m_procedure(procedure), m_library(library), m_version(version), m_outputCount(outputs) {}
  const char* ProcedureName() const override { return m_procedure; }
  const char* LibraryName() const override { return m_library; }
  int CallEvaluate(double* outputs, int*) override { return Call(outputs, nullptr); }
  // HandleDerivatives(false) readies the matrix, the call fills FilledMatrix, and
  // HandleDerivatives(true) rearranges and negates it, also after a failed call. The loop turns
  // the signs back: derivatives 4, 3, 1, 1 are stored as -4, -3, -1, -1 and returned as 4, 3, 1,
  // 1. With a negative rc matrix stays as it was.
  int CallDerivatives(double* matrix, int*) override {
    this->HandleDerivatives(false);
    const int rc = Call(nullptr, this->FilledMatrix());
    this->HandleDerivatives(true);
    // The row arranged by HandleDerivatives holds the negated derivatives.
    for (int64_t i = 0; rc >= 0 && i < this->DerivativeSize(); ++i) matrix[i] = -this->DerivativeMatrix()[i];
    return rc;
  }
  int64_t mode = 0;
  int calls = 0;

 private:
  // Runs the steps shared by both kinds of call: load, rewind, pack, call, store the outputs,
  // check. A non-null derivatives makes it a derivative call; the outputs pointer only says
  // whether the values are copied out.
  int Call(double* outputs, double* derivatives) {
    const int status = this->EnsureCompatibleDLLLoaded(m_version);
    if (status < 0) return status;
    ++calls;
    // Packing moves the argument cursor on, so without the rewind a second call would start behind
    // the arguments already used.
    this->RewindArguments();
    double x[2] = {0, 0};
    const int64_t dims[1] = {2};
    this->PackRealArray(x, 1, dims);
    // The integer arguments go by address as 64-bit values; want is 1 only when derivatives are
    // asked for.
    int64_t n = 2, m = this->OutputCount(), want = derivatives != nullptr ? 1 : 0, ifail = 0, unused = 0;
    std::vector<double> y(static_cast<size_t>(m), 0.0);
    double work[4] = {};
    // The two forms order their arguments differently: from kProcedure13Version on, each count
    // comes before its array and the status comes last, while the older form puts each array
    // before its count and the status in seventh place.
    if (m_version >= kProcedure13Version) {
      GetProcedure13Address(this->Function())(&n, x, &m, y.data(), &mode, &want, &unused, &unused, derivatives,
                                              &unused, &unused, &unused, &unused, &unused, work, &ifail);
    } else {
      GetProcedureAddress(this->Function())(x, &n, y.data(), &m, &mode, &want, &ifail, &unused, derivatives, &unused,
                                            work, &unused, &unused, &unused);
    }
    // The check reads the values from the output slots, so they must be stored there before it
    // runs.
    std::memcpy(this->OutputSlots(), y.data(), y.size() * sizeof(double));
    const KR_CallType type = derivatives != nullptr ? KR_CallDerivatives : KR_CallOutputs;
    const int rc = this->CheckIFailAndOutputs(ifail, type, true);
    if (outputs != nullptr) std::copy(y.begin(), y.end(), outputs);
    return rc;
  }
  const char* m_procedure;
  const char* m_library;
  int m_version;

 protected:
  int m_outputCount;
};

// Finalised by the most derived class, as generated code does.
class CProcedure : public CalcProcedure<KR_ProcedureType_C> {
 public:
  CProcedure(const char* procedure, const char* library, int version, int outputs = 2)
      : CalcProcedure(procedure, library, version, outputs) {
    // Two inputs, then the outputs. FinalizeConstruction runs here and not in the template because
    // a virtual call made during a base constructor would not reach SetUpArguments below.
    FinalizeConstruction(2, 2 + m_outputCount);
  }
  void SetUpArguments() override { ++setUps; }
  int setUps = 0;
};

class FProcedure : public CalcProcedure<KR_ProcedureType_F> {
 public:
  FProcedure(const char* procedure, const char* library, int version, int outputs = 2)
      : CalcProcedure(procedure, library, version, outputs) {
    FinalizeConstruction(2, 2 + m_outputCount);
  }
};

// Answers the handle the loader finds, recording the signature asked for.
class LookupController : public velt::test::RecordingController {
 public:
  DLLFunction* FindDLLFunction(const char* function, const char* library, DLLInitializationData* data,
                               const char* signature) override {
    // Recorded before the answer is chosen, so refused lookups count as well.
    signatures.emplace_back(signature);
    return answerNull ? nullptr : FindVELTFunctionInNamedDLL(function, library, data, signature);
  }
  std::vector<std::string> signatures;
  bool answerNull = false;
};

class ProceduresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    KR_ModelType::ResetProcessStateForTests();
    velt::ResetDllLoaderForTests();
    AddDLLSearchPath(VELT_PROCEDURE_FIXTURE_DIR);
  }
  void TearDown() override {
    velt::ResetDllLoaderForTests();
    KR_ModelType::ResetProcessStateForTests();
    exprtest::ResetProcessState();
  }
};

// --- lookup and calls ---------------------------------------------------------------

TEST_F(ProceduresTest, EachFormCallsItsEntryPoint) {
  struct Case {
    const char* procedure;
    int version;
    bool fortran;
    const char* signature;
  };
  const Case cases[] = {
      {"calc", 2, false, "DIDIIIIIDIDIII"},  // found under its upper-case name
      {"FCALC", 2, true, "DIDIIIIIDIDIII"},
      {"PROC13", 3, false, "IDIDIIIIDIIIIIDI"},
  };
  for (const Case& c : cases) {
    LookupController controller;
    KR_REALPARAMETER a, b;
    typestest::SetValue(a, 3.0);
    typestest::SetValue(b, 4.0);
    // Made on the heap and given up through Release, so the reference count ends the object. The
    // controller is declared first and outlives it.
    KR_ProcedureType* p = c.fortran ? static_cast<KR_ProcedureType*>(new FProcedure(c.procedure, "procfixture", c.version))
                                    : new CProcedure(c.procedure, "procfixture", c.version);
    p->SetUpdateController(&controller, true);
    p->AddArgumentObject(&a);
    p->AddArgumentObject(&b);
    double y[2] = {0, 0};
    int status = 0;
    EXPECT_EQ(p->CallEvaluate(y, &status), 0) << c.procedure;
    EXPECT_EQ(p->Status(), 0);
    EXPECT_EQ(y[0], 12.0) << c.procedure;
    EXPECT_EQ(y[1], 7.0) << c.procedure;
    ASSERT_EQ(controller.signatures.size(), 1u);
    EXPECT_EQ(controller.signatures[0], c.signature);
    double d[4] = {};
    EXPECT_EQ(p->CallDerivatives(d, &status), 0);
    // The Fortran procedure delivers the matrix by columns, 4, 1, 3, 1, and HandleDerivatives
    // brings it into the same row order as the C one.
    EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{4, 3, 1, 1})) << c.procedure;
    EXPECT_EQ(controller.signatures.size(), 1u);  // the entry point is kept
    p->Release();
  }
}

TEST_F(ProceduresTest, FailedLookupsAreReportedAndNeverSucceed) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "velt_badlib";
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // loader finds it. Plain text under a library's name gives the case that is found but cannot be
  // loaded.
  std::ofstream(dir / "badlib.so") << "not a library";
  AddDLLSearchPath(dir.string().c_str());
  DLLInitializationData init{1, 0, nullptr, nullptr, nullptr};
  BVInitialize(&init);
  struct Case {
    const char* procedure;
    const char* library;
    const char* message;  // null: no message
    bool nullController;
  };
  const Case cases[] = {
      {"CALCX", "procfixture", "Failed to find procedure CALCX in DLL procfixture", false},
      {"CALC", "nosuchlib", "Failed to find DLL nosuchlib", false},
      {"CALC", "badlib", "Found, but failed to load DLL badlib", false},
      {"CALC", "procfail", "Loaded, but failed to initialize DLL procfail (failure code=65531)", false},
      {"CALC", "procfixture", nullptr, true},
  };
  for (const Case& c : cases) {
    // Each case starts with a reset loader, so nothing kept from an earlier library can answer.
    // The paths and the initialization data are then set again.
    velt::ResetDllLoaderForTests();
    AddDLLSearchPath(VELT_PROCEDURE_FIXTURE_DIR);
    AddDLLSearchPath(dir.string().c_str());
    BVInitialize(&init);
    CapturedMessages messages;
    LookupController controller;
    controller.answerNull = c.nullController;
    CProcedure p(c.procedure, c.library, 2);
    p.SetUpdateController(&controller, true);
    EXPECT_LT(p.EnsureDLLLoaded(), 0) << c.library;
    EXPECT_LT(p.Status(), 0);
    EXPECT_EQ(p.Function(), nullptr);
    if (c.message != nullptr) {
      EXPECT_TRUE(Saw(messages, c.message)) << c.message << " / " << (messages.lines.empty() ? "" : messages.lines[0]);
    } else {
      EXPECT_TRUE(messages.lines.empty());
    }
    // The next use tries again.
    p.EnsureDLLLoaded();
    // A failure is not kept: the second use asks the controller again, while an entry point once
    // found is not asked for twice.
    EXPECT_EQ(controller.signatures.size(), 2u);
    double y[2];
    int status = 0;
    EXPECT_LT(p.CallEvaluate(y, &status), 0);
  }
}

TEST_F(ProceduresTest, AMissingEntryPointIsCalledInItsOwnForm) {
  // The stand-ins report the user error status through the status argument.
  int64_t ifail = 0, u = 0;
  double d = 0;
  // The variables u and d fill the places the test does not look at. The status is the seventh
  // argument of this form and the sixteenth of the other, so ifail turns 4 only when the function
  // called has the argument order of its own form.
  GetProcedureAddress(nullptr)(&d, &u, &d, &u, &u, &u, &ifail, &u, &d, &u, &d, &u, &u, &u);
  EXPECT_EQ(ifail, 4);
  ifail = 0;
  GetProcedure13Address(nullptr)(&u, &d, &u, &d, &u, &u, &u, &u, &d, &u, &u, &u, &u, &u, &d, &ifail);
  EXPECT_EQ(ifail, 4);
}

// --- status and outputs -------------------------------------------------------------

TEST_F(ProceduresTest, StatusAndOutputChecks) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int64_t ifail;
    KR_CallType type;
    double second;
    int expected;
    const char* message;
  };
  // Status 1 gives 0, 2 gives 47 and 3 gives 48; 0 and 7, outside 1 to 4, are treated like 2.
  // Status 4 is answered before the outputs are looked at. An indefinite output overrides 1 and 2
  // for calls that deliver outputs, while the KR_CallPre and KR_CallPost rows let infinity and NaN
  // pass. Output numbers in messages count from 1, so y[1] is output 2.
  const Case cases[] = {
      {1, KR_CallOutputs, 1.0, 0, nullptr},
      {2, KR_CallOutputs, 1.0, 47, nullptr},
      {3, KR_CallDerivatives, 1.0, 48, nullptr},
      {0, KR_CallOutputs, 1.0, 47, nullptr},
      {7, KR_CallOutputs, 1.0, 47, nullptr},
      {4, KR_CallOutputs, inf, KR_ProcedureType::kUserError, "Outputs call of CALC in procfixture returned user error code"},
      {1, KR_CallOutputs, inf, KR_ProcedureType::kIndefiniteOutput,
       "Indefinite output(2) value returned by procedure CALC in procfixture"},
      {2, KR_CallOutputsAndDerivatives, nan, KR_ProcedureType::kIndefiniteOutput, "Indefinite output(2)"},
      {1, KR_CallPre, inf, 0, nullptr},
      {3, KR_CallPost, nan, 48, nullptr},
  };
  for (const Case& c : cases) {
    CProcedure p("CALC", "procfixture", 2);
    const double y[2] = {1.0, c.second};
    std::memcpy(p.OutputSlots(), y, sizeof y);
    CapturedMessages messages;
    EXPECT_EQ(p.CheckIFailAndOutputs(c.ifail, c.type, true), c.expected) << c.ifail << " " << c.type;
    EXPECT_TRUE(p.LastCall(c.type));
    if (c.message != nullptr) {
      EXPECT_TRUE(Saw(messages, c.message)) << c.message;
    } else {
      EXPECT_TRUE(messages.lines.empty()) << c.ifail;
    }
  }
}

TEST_F(ProceduresTest, ForcingACallAgain) {
  struct Case {
    KR_CallType last;
    KR_CallType afterForce;
    bool preset;
  };
  // Forcing turns an outputs or derivatives call into KR_CallPre, and leaves KR_CallPre and
  // KR_CallPost as they are. The outputs then count as preset in each case.
  const Case cases[] = {
      {KR_CallOutputs, KR_CallPre, true},  {KR_CallDerivatives, KR_CallPre, true},
      {KR_CallOutputsAndDerivatives, KR_CallPre, true}, {KR_CallPre, KR_CallPre, true},
      {KR_CallPost, KR_CallPost, true},
  };
  for (const Case& c : cases) {
    CProcedure p("CALC", "procfixture", 2);
    EXPECT_TRUE(p.PresetOutputs());  // never called
    p.CheckIFailAndOutputs(1, c.last, false);
    p.ForceCall();
    EXPECT_EQ(p.LastCallType(), c.afterForce);
    EXPECT_EQ(p.PresetOutputs(), c.preset);
  }
  CProcedure p("CALC", "procfixture", 2);
  p.CheckIFailAndOutputs(1, KR_CallOutputs, false);
  EXPECT_FALSE(p.PresetOutputs());
  EXPECT_EQ(p.setUps, 1);  // the C form sets its arguments up once finalised
  EXPECT_STREQ(KR_ProcedureType::CallTypeName(KR_CallOutputsAndDerivatives), "Outputs and derivatives ");
  EXPECT_EQ(KR_ProcedureType::TypeSize(TQValue::kString), 40);
  EXPECT_EQ(KR_ProcedureType::TypeSize(TQValue::kReal), 8);
  EXPECT_EQ(KR_ProcedureType::TypeSize(TQValue::kSpec), 0);
}

// --- packing ---------------------------------------------------------------------------

TEST_F(ProceduresTest, StringFields) {
  const std::string text39(39, 'a');
  const std::string text45(45, 'b');
  struct Case {
    bool fortran;
    std::string text;
    std::string field;  // the 40 bytes expected
    bool changedAgain;   // whether packing the same text again sets the flag
  };
  // The C form keeps at most 39 characters and a closing null, the Fortran form 40 characters
  // padded with blanks and no null. So 45 characters become 39 in one and 40 in the other. Packing
  // the cut text again counts as a change in the C form but not in the Fortran form.
  const Case cases[] = {
      {false, text39, text39 + '\0', false},
      {false, text45, std::string(39, 'b') + '\0', true},
      {false, "ab", std::string("ab") + '\0', false},
      {true, "ab", "ab" + std::string(38, ' '), false},
      {true, text45, std::string(40, 'b'), false},
  };
  for (const Case& c : cases) {
    CProcedure cp("CALC", "procfixture", 2);
    FProcedure fp("FCALC", "procfixture", 2);
    KR_ProcedureType& p = c.fortran ? static_cast<KR_ProcedureType&>(fp) : cp;
    char field[41];
    std::memset(field, '#', sizeof field);
    p.SetInputsChanged(false);
    EXPECT_TRUE(p.PackStr(field, c.text.c_str()));
    // Behind the closing null the C field is left open, so only the text and its null are
    // compared: 3 bytes for ab.
    const size_t compared = c.fortran ? 40 : c.field.size();
    EXPECT_EQ(std::string(field, compared), c.field.substr(0, compared)) << c.text.size();
    EXPECT_EQ(field[40], '#');  // nothing past the field
    p.SetInputsChanged(false);
    EXPECT_EQ(p.PackStr(field, c.text.c_str()), c.changedAgain) << c.text.size();
  }
}

TEST_F(ProceduresTest, NumberPacking) {
  CProcedure p("CALC", "procfixture", 2);
  KR_REALPARAMETER a, b, c;
  typestest::SetValue(a, 1.5);
  typestest::SetValue(b, std::numeric_limits<double>::quiet_NaN());
  typestest::SetValue(c, 1e300);
  p.AddArgumentObject(&a);
  p.AddArgumentObject(&b);
  p.AddArgumentObject(&c);
  const int64_t dims[1] = {3};
  double reals[3] = {0, 0, 0};
  EXPECT_TRUE(p.PackRealArray(reals, 1, dims));
  EXPECT_EQ(reals[0], 1.5);
  EXPECT_TRUE(std::isnan(reals[1]));
  // A NaN always counts as a change; the same numbers otherwise do not.
  p.RewindArguments();
  p.SetInputsChanged(false);
  EXPECT_TRUE(p.PackRealArray(reals, 1, dims));
  typestest::SetValue(b, 2.0);
  p.RewindArguments();
  // Stores the 2.0 that replaced the NaN, so that the next packing finds all three numbers
  // unchanged.
  p.PackRealArray(reals, 1, dims);
  p.RewindArguments();
  p.SetInputsChanged(false);
  EXPECT_FALSE(p.PackRealArray(reals, 1, dims));

  // Integers from reals are defined for every value (the one conversion
  // helper answers its out-of-range value for NaN and too large numbers).
  int64_t ints[3] = {0, 0, 0};
  typestest::SetValue(b, std::numeric_limits<double>::quiet_NaN());
  p.RewindArguments();
  p.PackIntegerArray(ints, 1, dims);
  // The fraction is cut off, 1.5 becoming 1; NaN and 1e300 both become the smallest 64-bit
  // integer.
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ints[2], std::numeric_limits<int64_t>::min());

  // A zero dimension packs nothing; more elements than arguments are refused.
  p.RewindArguments();
  // The element count is the product of the dimensions, 3 times 0 here, so no argument is used up.
  const int64_t none[2] = {3, 0};
  p.SetInputsChanged(false);
  EXPECT_FALSE(p.PackRealArray(reals, 2, none));
  EXPECT_EQ(p.ArgumentCursor(), 0u);
  CapturedMessages messages;
  const int64_t four[1] = {4};
  double room[4] = {7, 7, 7, 7};
  p.PackRealArray(room, 1, four);
  // The array is refused before anything is written: four elements against three arguments leave
  // even room[0] at 7.
  EXPECT_TRUE(p.PackingFailed());
  EXPECT_EQ(room[0], 7.0);
  EXPECT_FALSE(messages.lines.empty());
  // A destination inside the argument array is held to its end.
  p.RewindArguments();
  const int64_t three[1] = {3};
  // The procedure has 2 inputs and 2 outputs, so 4 slots; from slot 2 on there is room for 2 of
  // the 3 integers, and the cursor does not move.
  p.PackIntegerArray(p.Arguments() + 2, 1, three);  // two slots left
  EXPECT_EQ(p.ArgumentCursor(), 0u);
}

TEST_F(ProceduresTest, DerivativeMatrices) {
  // Two inputs, three outputs.
  CProcedure c("CALC", "procfixture", 2, 3);
  c.HandleDerivatives(false);
  ASSERT_EQ(c.DerivativeSize(), 6);
  EXPECT_EQ(c.FilledMatrix(), c.DerivativeMatrix());
  for (int i = 0; i < 6; ++i) c.FilledMatrix()[i] = i + 1;
  c.HandleDerivatives(true);
  EXPECT_EQ(std::vector<double>(c.DerivativeMatrix(), c.DerivativeMatrix() + 6),
            (std::vector<double>{-1, -2, -3, -4, -5, -6}));

  FProcedure f("FCALC", "procfixture", 2, 3);
  f.HandleDerivatives(false);
  // The Fortran form is filled in a second area behind the 6 entries, as turning columns into rows
  // in place would overwrite values still to be read.
  EXPECT_EQ(f.FilledMatrix(), f.DerivativeMatrix() + 6);
  // Column order: output o and input i sit at o + 3 * i. Output 1, input 0 is written at index 1
  // as 10 and ends at row position 1 * 2 + 0 = 2 as -10.
  for (int o = 0; o < 3; ++o)
    for (int i = 0; i < 2; ++i) f.FilledMatrix()[o + 3 * i] = 10 * o + i;
  f.HandleDerivatives(true);
  EXPECT_EQ(std::vector<double>(f.DerivativeMatrix(), f.DerivativeMatrix() + 6),
            (std::vector<double>{-0.0, -1, -10, -11, -20, -21}));

  f.SetMode(false, 3);
  f.SetMode(false, 5);
  EXPECT_EQ(f.Perturbations().size(), 5u);
}

// --- rows and the protocol around a solve ------------------------------------------

class ScriptedEquation : public KR_EquationType {
 public:
  // Holds the log by reference, so the vector must outlive the equation. A negative pre makes
  // Postcall fail too.
  ScriptedEquation(const char* name, int pre, std::vector<std::string>& log)
      : KR_EquationType(nullptr, name, 0), m_pre(pre), m_log(log) {}
  int Precall(bool) override {
    m_log.push_back(std::string("pre ") + Name());
    return m_pre;
  }
  int Postcall(bool flag) override {
    m_log.push_back(std::string("post ") + Name() + (flag ? " true" : " false"));
    return m_pre < 0 ? -1 : 0;
  }

 private:
  int m_pre;
  std::vector<std::string>& m_log;
};

TEST_F(ProceduresTest, ConditionalRowsCallTheirBranches) {
  std::vector<std::string> log;
  KR_ConditionalEquationType row(new ScriptedEquation("A", 0, log), new ScriptedEquation("B", 0, log), nullptr, 0);
  row.AddBranch(new ScriptedEquation("C", -7, log));
  // The negative answer of C, -7, becomes the row's answer. The branches already called are then
  // post-called in reverse order with true; C, which refused, gets no post-call.
  EXPECT_EQ(row.Precall(false), -7);
  EXPECT_EQ(log, (std::vector<std::string>{"pre A_1", "pre B_1", "pre C_1", "post B_1 true", "post A_1 true"}));
  log.clear();
  EXPECT_EQ(row.Postcall(true), KR_ConditionalEquationType::kPostcallFailed);
  EXPECT_EQ(log, (std::vector<std::string>{"post A_1 true", "post B_1 true", "post C_1 true"}));
  log.clear();
  KR_ConditionalEquationType good(new ScriptedEquation("A", 0, log), new ScriptedEquation("B", 5, log), nullptr, 0);
  // A positive answer is no failure: with 0 and 5 the row passes on the 5.
  EXPECT_EQ(good.Precall(false), 5);
}

TEST_F(ProceduresTest, ProcedureRowsAndTheModelsProcedureCalls) {
  velt::test::RecordingController controller;
  typestest::SmallModel model;
  typestest::SmallModel sub("SUB");
  sub.AddProperty(&model, "SUB", "", KR_DirectionNone, false);
  model.SetUpdateController(&controller, true);
  auto* proc = new CProcedure("CALC", "procfixture", 2);
  // Slots 0 and 1 are inputs, so slot 3 is output 2, the output the row below is made for.
  proc->SetVariable(3, &model.y);

  KR_ProcedureEquationType row(proc, 2, 5, &model, "P", 0, 1, "_OUT");
  EXPECT_STREQ(row.Name(), "P_OUT_1");
  EXPECT_EQ(row.ProcedureEquation(0), proc);
  // The row answers to 0 and to its own number 5, but not to another such as 4.
  EXPECT_EQ(row.ProcedureEquation(5), proc);
  EXPECT_EQ(row.ProcedureEquation(4), nullptr);
  EXPECT_EQ(row.OutputVar(), &model.y);
  EXPECT_EQ(row.Torn(), 1);

  // Rows at or below the model's base, or past its equations, have none.
  EquationArray array(4);
  model.SetEquationBase(2);
  model.SetLocalEqnCount(1);
  model.SetLocalEquationBase(array.entries.data() + 2);
  int index = 0;
  // The extra reference keeps the count above zero while others hold and drop the row, since a
  // stack object must not be deleted through Release.
  row.AddRef();
  model.AddEquation(&row, index, 0);
  array.entries[2] = nullptr;  // the row lives on the stack here
  model.SetLocalEquationBase(&array.entries[3], 1);
  array.entries[3] = &row;
  // With a base of 2 and one equation, 3 is the only number that has a row: 2 and 1 are not above
  // the base and 4 is past the end.
  EXPECT_EQ(model.ProcedureEquation(3, 0), proc);
  EXPECT_EQ(proc->LookupController(), &controller);
  EXPECT_EQ(model.ProcedureEquation(2, 0), nullptr);
  EXPECT_EQ(model.ProcedureEquation(1, 0), nullptr);
  EXPECT_EQ(model.ProcedureEquation(4, 0), nullptr);
  array.entries[3] = nullptr;
  row.Release();

  // The procedure-call list holds a reference and is walked by row 0.
  sub.AddProcCall(proc);
  // Added twice, so the list has two entries; asking for row 0 gives one entry at a time and null
  // after the last.
  sub.AddProcCall(proc);
  EXPECT_EQ(sub.ProcedureEquation(0, 0), proc);
  EXPECT_EQ(sub.ProcedureEquation(0, 0), proc);
  EXPECT_EQ(sub.ProcedureEquation(0, 0), nullptr);
  // Sets the last call to outputs, so that its turning into KR_CallPre shows that the refresh
  // arrived.
  proc->CheckIFailAndOutputs(1, KR_CallOutputs, false);
  model.RefreshComponents(nullptr);  // reaches the sub-model's procedures
  EXPECT_TRUE(proc->LastCall(KR_CallPre));
  proc->Release();
}

// --- a procedure equation through the builder -----------------------------------------

TEST_F(ProceduresTest, ProcedureOutputsAsEquations) {
  LookupController controller;
  velt::CurrentContextScope context(&controller);
  typestest::SmallModel model;
  model.SetUpdateController(&controller, true);
  typestest::SetValue(model.x, 3.0);
  typestest::SetValue(model.y, 4.0);
  auto* proc = new CProcedure("CALC", "procfixture", 2);
  proc->AddArgumentObject(&model.x);
  proc->AddArgumentObject(&model.y);
  EquationArray array(2);
  typestest::RegisterEquations(model, array, 0, 2);
  Pattern p(8);
  for (int output = 1; output <= 2; ++output) {
    model.AddProcExpression(proc, output, output - 1, "P");
    model.AddTerm(model.x, p.r, p.c, output - 1);
    model.AddTerm(model.y, p.r, p.c, output - 1);
  }
  // The trees hold their own references, so the procedure lives on for the evaluations below.
  proc->Release();
  ASSERT_TRUE(model.BuildLists(2));
  // With no trial point the current values 3 and 4 are used: 3 * 4 = 12 and 3 + 4 = 7.
  EXPECT_DOUBLE_EQ(model.RowTrees()[0]->EvaluateReal(nullptr, false), 12.0);
  EXPECT_DOUBLE_EQ(model.RowTrees()[1]->EvaluateReal(nullptr, false), 7.0);
  EXPECT_DOUBLE_EQ(model.RowTrees()[0]->EvaluateCurrent()->Real(), 12.0);
}

}  // namespace
