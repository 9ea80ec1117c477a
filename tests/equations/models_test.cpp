// The generated chain model: its equations as expression trees, through the
// equation system, agree with the same equations as plain C++ (residuals
// and raw Jacobian values), and its raw pattern maps onto the expected
// number of compact positions.
#include <climits>
#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "block/modellibrary.h"
#include "equations/jacobianmap.h"
#include "equations/krequationsystem.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "foundation/dllloader.h"
#include "model/krvariable.h"
#include "models/generator/cascadeequations.h"
#include "models/generator/chaintrees.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

// Checks that a model's equations give the same residuals and Jacobian however they are evaluated.
// The first test builds expression trees in the process and compares the equation system with
// plain C++ functions at a chosen point. The later tests load models from shared libraries:
// LoadedModel creates the model, runs it through counting, mapping and evaluation, and keeps the
// results in public fields for the tests to compare. Those fields mean nothing until Evaluate has
// run. The fixture supplies the process-wide current context, which has to be in place while a
// loaded model is in use.
struct ChainCase {
  int units;
  int components;
};

TEST(GeneratedChain, TreesAgreeWithPlainCode) {
  for (const ChainCase c : {ChainCase{1, 1}, ChainCase{3, 3}, ChainCase{7, 5}}) {
    exprtest::ResetProcessState();
    velt::chain::Layout l;
    l.units = c.units;
    l.components = c.components;
    velt::chain::Trees trees;
    velt::chain::BuildTrees(l, trees);
    ASSERT_TRUE(trees.ok);
    ASSERT_EQ(static_cast<int>(trees.trees.size()), l.Equations());
    ASSERT_EQ(static_cast<int64_t>(trees.rawRows.size()), l.RawEntries());

    velt::TreeEquationSystem system;
    system.SetRows(trees.Rows());
    std::vector<int32_t> map;
    const int32_t positions = velt::BuildCompactMap(trees.rawRows, trees.rawColumns, map);
    // Each unit's energy equation names Tin twice; nothing else repeats.
    EXPECT_EQ(positions, l.RawEntries() - l.units) << c.units;

    std::vector<double> x(static_cast<size_t>(l.Unknowns()));
    velt::chain::StartingPoint(l, x.data());
    // Shifts the unknowns by 0 to 0.06 in a cycle of seven: x[0] and x[7] stay put, x[8] moves by
    // 0.01. Neighbours move by different amounts, so a tree that reads the wrong unknown is more
    // likely to show.
    for (size_t i = 0; i < x.size(); ++i) x[i] += 0.01 * static_cast<double>(i % 7);

    std::vector<double> expected(static_cast<size_t>(l.Equations()));
    // Filled with -1 so that a row the evaluation leaves unwritten stands out against the expected
    // value instead of passing as a zero.
    std::vector<double> residuals(expected.size(), -1.0);
    velt::chain::Residuals(l, x.data(), expected.data());
    // The fifth argument goes with the output wanted: 1 with a residual array here, 2 with a raw
    // Jacobian array below. The array not asked for is passed as null.
    ASSERT_TRUE(system.Evaluate(x.data(), residuals.data(), nullptr, 0, 1, 0));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(residuals[i], expected[i], 1e-12) << i;

    std::vector<double> expectedRaw(static_cast<size_t>(l.RawEntries()));
    std::vector<double> raw(expectedRaw.size(), -1.0);
    velt::chain::Jacobian(l, x.data(), expectedRaw.data());
    ASSERT_TRUE(system.Evaluate(x.data(), nullptr, raw.data(), raw.size(), 2, 0));
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_NEAR(raw[i], expectedRaw[i], 1e-12) << i;

    // The compact Jacobian is the raw values summed per position.
    std::vector<double> compact(static_cast<size_t>(positions));
    std::vector<double> expectedCompact(compact.size());
    velt::ScatterCompact(expectedRaw.data(), map.data(), map.size(), expectedCompact.data(), compact.size());
    // No map serial is given, so JacEx takes the route through the raw values and the map, not the
    // direct one that the loaded models use below.
    const velt::RawJacobian view{raw.data(), map.data(), raw.size()};
    ASSERT_EQ(system.JacEx(x.data(), compact.data(), positions, static_cast<int>(raw.size()), 0, view), 0);
    for (size_t i = 0; i < compact.size(); ++i) EXPECT_NEAR(compact[i], expectedCompact[i], 1e-12) << i;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The model libraries in models/, loaded through the library loader.

namespace {

// The build writes model libraries beside the test programs' folder.
std::string ModelLibraryPath(const char* file) {
  char exe[PATH_MAX] = {};
  // readlink adds no terminator and returns the byte count, so the string is built from n. One
  // byte of the buffer is held back, and a failure (-1) gives an empty string.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  // Cuts the program's own name: /b/tests/prog becomes /b/tests, and the result is
  // /b/tests/../models/ plus the file. With no slash find_last_of gives npos, and substr then
  // keeps the whole string.
  dir = dir.substr(0, dir.find_last_of('/'));
  return dir + "/../models/" + file;
}

// A loaded model driven as the block drives it: set-up, counts, pattern,
// map, residuals and the compact Jacobian at the variables' values.
class LoadedModel {
 public:
  // Any failed step leaves model null, which the tests assert on before they go further. What was
  // obtained up to then stays in the members for the destructor to give back.
  explicit LoadedModel(const char* file) {
    m_library = LoadDynamicLibrary(ModelLibraryPath(file).c_str(), nullptr);
    if (m_library == nullptr) return;
    m_factory = FindFunctionInDLL("Factory", m_library, nullptr);
    // This symbol is data, not a function: its address is read as a 32-bit number. The value is
    // copied, so the handle can go at once. A library without the symbol keeps the default
    // compatibility.
    if (DLLFunction* c = FindFunctionInDLL("_Compatibility", m_library, nullptr)) {
      compatibility = *static_cast<const uint32_t*>(GetFunctionAddress(c));
      ReleaseFunction(c);
    }
    if (m_factory == nullptr) return;
    auto factory = reinterpret_cast<velt::modellib::ModelFactoryFunction>(GetFunctionAddress(m_factory));
    model = factory();
  }
  // The order matters: the equations and the model run code that lives in the library, so their
  // references are released before it is unloaded. The factory's handle also goes before the
  // library it came from.
  ~LoadedModel() {
    for (KR_EquationType* eq : m_equations)
      if (eq != nullptr) eq->Release();
    if (model != nullptr) model->Release();
    if (m_factory != nullptr) ReleaseFunction(m_factory);
    if (m_library != nullptr) UnloadDynamicLibrary(m_library);
  }
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  // Each step sizes the next: the counts give the length of the equation array, and JacMapCompact
  // gives the number of positions for the Jacobian and the pattern. A failed ASSERT leaves only
  // this method, so the calling test carries on with the fields as they are.
  void Evaluate() {
    model->SetUpEquations();
    velt::eqsys::CountEqnsAndNZs(*model, equations, nonZeros);
    // Entries start as null so that the destructor can skip a row that never received an equation.
    m_equations.assign(static_cast<size_t>(equations), nullptr);
    ASSERT_EQ(velt::eqsys::JacMap(*model, m_equations.data(), nonZeros), 0);
    positions = velt::eqsys::JacMapCompact(*model, nonZeros);
    residuals.assign(static_cast<size_t>(equations), -1.0);
    jacobian.assign(static_cast<size_t>(positions), -1.0);
    rows.assign(static_cast<size_t>(positions), -1);
    columns.assign(static_cast<size_t>(positions), -1);
    velt::eqsys::JacPatt(*model, rows.data(), columns.data(), positions);
    // Older models compute residuals and Jacobian in their own code and are called directly.
    // mixer4 goes this way; it is not a KR_ModelTypeEx, so the cast below would give null for it.
    if (compatibility < velt::modellib::kExpressionTreeCompatibility) {
      KR_Type& type = *model;
      EXPECT_EQ(type.Residuals(residuals.data(), equations, 0), equations);
      EXPECT_GE(velt::eqsys::Jac(*model, jacobian.data(), positions, nonZeros, 0), 0);
      return;
    }
    auto* extended = dynamic_cast<KR_ModelTypeEx*>(model);
    ASSERT_NE(extended, nullptr);
    ASSERT_TRUE(extended->BuildLists(equations));
    system.SetRows(extended->RowTrees());
    // A null x makes the system read the values held by the model's variables, where the first
    // test passes an array of its own.
    EXPECT_TRUE(system.Evaluate(nullptr, residuals.data(), nullptr, 0, 1, 0));
    // JacMapCompact above has filled these arrays. The serial must be non-zero and handed on with
    // the map, since without one JacEx does not write straight into compact positions.
    KR_ModelType::JacobianArrays& arrays = model->JacobianArraysOf(0);
    EXPECT_NE(arrays.mapSerial, 0u);
    const velt::RawJacobian raw{arrays.rawValues.data(), arrays.compactMap.data(), arrays.rawValues.size(),
                                arrays.mapSerial};
    EXPECT_EQ(system.JacEx(nullptr, jacobian.data(), positions, nonZeros, 0, raw), 0);
  }

  uint32_t compatibility = velt::modellib::kDefaultCompatibility;
  KR_ModelType* model = nullptr;
  int equations = 0;
  int nonZeros = 0;
  int positions = 0;
  std::vector<double> residuals;
  std::vector<double> jacobian;
  std::vector<int64_t> rows;
  std::vector<int64_t> columns;
  velt::TreeEquationSystem system;

 private:
  XosDynamicLibrary* m_library = nullptr;
  DLLFunction* m_factory = nullptr;
  std::vector<KR_EquationType*> m_equations;
};

class ModelLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    velt::eqsys::ResetProcessStateForTests();
    // The context is a static pointer to a member of this fixture, so TearDown clears it before
    // the member is destroyed. Models held as locals of a test body are already gone by then.
    KR_IncrementalUpdate::m_pCurrentContext = &m_context;
  }
  void TearDown() override {
    KR_IncrementalUpdate::m_pCurrentContext = nullptr;
    exprtest::ResetProcessState();
  }

 private:
  exprtest::NamedContext m_context{"MIXER"};
};

// Takes the compiled form as the reference and holds the two tree forms to it entry by entry, so
// the order of rows and positions must match as well as the values.
TEST_F(ModelLibraries, TheThreeMixerFormsAgree) {
  LoadedModel compiled("mixer4.so");
  LoadedModel trees("mixer5.so");
  LoadedModel onHostVector("mixer6.so");
  const struct {
    LoadedModel* loaded;
    uint32_t compatibility;
  } forms[] = {{&compiled, 4}, {&trees, 5}, {&onHostVector, 6}};
  for (const auto& f : forms) {
    ASSERT_NE(f.loaded->model, nullptr) << "mixer" << f.compatibility << " (built by the velt_models target)";
    EXPECT_EQ(f.loaded->compatibility, f.compatibility);
    f.loaded->Evaluate();
  }
  EXPECT_NE(dynamic_cast<KR_ModelTypeEx2*>(onHostVector.model), nullptr);
  EXPECT_EQ(dynamic_cast<KR_ModelTypeEx*>(compiled.model), nullptr);

  // 4 rows; 21 raw entries, none repeated within a row.
  EXPECT_EQ(compiled.equations, 4);
  EXPECT_EQ(compiled.nonZeros, 21);
  EXPECT_EQ(compiled.positions, 21);
  // F - F1 - F2 at 4.5, 2.0, 3.0.
  EXPECT_DOUBLE_EQ(compiled.residuals[0], -0.5);
  // The reference is itself in this list and is compared with itself. EXPECT_DOUBLE_EQ allows four
  // units in the last place, far tighter than the 1e-12 used for the generated models.
  for (const auto& f : forms) {
    EXPECT_EQ(f.loaded->equations, compiled.equations);
    EXPECT_EQ(f.loaded->positions, compiled.positions);
    EXPECT_EQ(f.loaded->rows, compiled.rows) << f.compatibility;
    for (size_t i = 0; i < compiled.residuals.size(); ++i)
      EXPECT_DOUBLE_EQ(f.loaded->residuals[i], compiled.residuals[i]) << f.compatibility << " row " << i + 1;
    for (size_t i = 0; i < compiled.jacobian.size(); ++i)
      EXPECT_DOUBLE_EQ(f.loaded->jacobian[i], compiled.jacobian[i]) << f.compatibility << " position " << i;
  }
}

TEST_F(ModelLibraries, GeneratedChainAgreesWithItsPlainCode) {
  LoadedModel chain("chain10.so");
  ASSERT_NE(chain.model, nullptr);
  EXPECT_EQ(chain.compatibility, 5u);
  chain.Evaluate();
  ASSERT_EQ(chain.equations, 100);

  // A second load, for the plain functions exported beside the model. It is paired with the unload
  // at the end, while chain keeps its own handle until it goes out of scope.
  XosDynamicLibrary* library = LoadDynamicLibrary(ModelLibraryPath("chain10.so").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  DLLFunction* residualsEntry = FindFunctionInDLL("ChainResiduals", library, nullptr);
  ASSERT_NE(residualsEntry, nullptr);
  // The cast is unchecked: the signature written here has to match the exported function's.
  auto plainResiduals = reinterpret_cast<void (*)(const double*, double*)>(GetFunctionAddress(residualsEntry));
  velt::chain::Layout layout;
  layout.units = 10;
  layout.components = 3;
  std::vector<double> x(static_cast<size_t>(layout.Unknowns()));
  // Nothing here sets the model's variables, so the residuals agree only if the library creates
  // them with these same starting values.
  velt::chain::StartingPoint(layout, x.data());
  std::vector<double> expected(static_cast<size_t>(layout.Equations()));
  plainResiduals(x.data(), expected.data());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(chain.residuals[i], expected[i], 1e-12) << i;
  EXPECT_EQ(chain.nonZeros, layout.RawEntries());
  EXPECT_EQ(chain.positions, layout.RawEntries() - layout.units);

  // The Jacobian went straight into compact positions (the energy row's two
  // entries of Tin summed into one): as the plain raw values scattered.
  EXPECT_TRUE(chain.system.WroteCompactDirectly());
  DLLFunction* jacobianEntry = FindFunctionInDLL("ChainJacobian", library, nullptr);
  ASSERT_NE(jacobianEntry, nullptr);
  auto plainJacobian = reinterpret_cast<void (*)(const double*, double*)>(GetFunctionAddress(jacobianEntry));
  std::vector<double> raw(static_cast<size_t>(layout.RawEntries()));
  plainJacobian(x.data(), raw.data());
  const KR_ModelType::JacobianArrays& arrays = chain.model->JacobianArraysOf(0);
  std::vector<double> scattered(static_cast<size_t>(chain.positions));
  // Uses the map the model itself built. Its length has to equal raw.size(), which holds because
  // nonZeros was compared with RawEntries above.
  velt::ScatterCompact(raw.data(), arrays.compactMap.data(), raw.size(), scattered.data(), scattered.size());
  for (size_t i = 0; i < scattered.size(); ++i) EXPECT_NEAR(chain.jacobian[i], scattered[i], 1e-12) << i;
  ReleaseFunction(jacobianEntry);
  ReleaseFunction(residualsEntry);
  UnloadDynamicLibrary(library);
}

// A model of another shape: each stage reads both neighbours, divides and
// takes exponentials.  Its residuals are those of its plain code, and its
// Jacobian straight into compact positions is what the raw values give.
TEST_F(ModelLibraries, GeneratedCascadeAgreesWithItsPlainCode) {
  LoadedModel cascade("cascade4.so");
  ASSERT_NE(cascade.model, nullptr) << "cascade4 (built by the velt_models target)";
  cascade.Evaluate();
  velt::cascade::Layout layout;
  layout.units = 4;
  layout.components = 3;
  ASSERT_EQ(cascade.equations, layout.Equations());
  EXPECT_EQ(cascade.nonZeros, velt::cascade::RawEntries(layout));

  XosDynamicLibrary* library = LoadDynamicLibrary(ModelLibraryPath("cascade4.so").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  DLLFunction* residualsEntry = FindFunctionInDLL("CascadeResiduals", library, nullptr);
  ASSERT_NE(residualsEntry, nullptr);
  auto plainResiduals = reinterpret_cast<void (*)(const double*, double*)>(GetFunctionAddress(residualsEntry));
  std::vector<double> x(static_cast<size_t>(layout.Unknowns()));
  velt::cascade::StartingPoint(layout, x.data());
  std::vector<double> expected(static_cast<size_t>(layout.Equations()));
  plainResiduals(x.data(), expected.data());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(cascade.residuals[i], expected[i], 1e-12) << i;
  ReleaseFunction(residualsEntry);
  UnloadDynamicLibrary(library);

  EXPECT_TRUE(cascade.system.WroteCompactDirectly());
  // A reference, so it shows the map as rebuilt below; the old serial is therefore copied out
  // first.
  KR_ModelType::JacobianArrays& arrays = cascade.model->JacobianArraysOf(0);
  // The map rebuilt takes a new serial, and the Jacobian its positions anew.
  const uint64_t first = arrays.mapSerial;
  ASSERT_EQ(velt::eqsys::JacMapCompact(*cascade.model, cascade.nonZeros), cascade.positions);
  EXPECT_NE(arrays.mapSerial, first);
  std::vector<double> again(cascade.jacobian.size(), -1.0);
  // Made after the rebuild, so that its pointers, lengths and serial all describe the new map.
  const velt::RawJacobian renumbered{arrays.rawValues.data(), arrays.compactMap.data(), arrays.rawValues.size(),
                                     arrays.mapSerial};
  EXPECT_EQ(cascade.system.JacEx(nullptr, again.data(), cascade.positions, cascade.nonZeros, 0, renumbered), 0);
  EXPECT_TRUE(cascade.system.WroteCompactDirectly());
  EXPECT_EQ(again, cascade.jacobian);
  // The same arrays without the serial force the route through raw values. Both routes must give
  // exactly equal numbers, as the vectors are compared without tolerance.
  const velt::RawJacobian unnumbered{arrays.rawValues.data(), arrays.compactMap.data(), arrays.rawValues.size()};
  std::vector<double> scattered(cascade.jacobian.size(), -1.0);
  EXPECT_EQ(cascade.system.JacEx(nullptr, scattered.data(), cascade.positions, cascade.nonZeros, 0, unnumbered), 0);
  EXPECT_FALSE(cascade.system.WroteCompactDirectly());
  EXPECT_EQ(cascade.jacobian, scattered);
}

}  // namespace
