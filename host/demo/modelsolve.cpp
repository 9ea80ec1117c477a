/*
 * Drives a model from a shared library to a solved point and keeps the outcome in one result
 * record. SolveModelLibrary loads the library, installs an evaluation context and hands the model
 * to Solver, whose Run sets up the equations, reads the sparsity pattern, numbers the free
 * variables and starts Newton. The model's own variable objects are the shared state: a trial
 * point is written into them, and Evaluator then reads residuals or derivatives at whatever they
 * hold. The calls therefore have a fixed order: set up, count, map, compact, list the pattern,
 * fix, number, evaluate. LoadedModel owns the library and must outlive the others.
 */
#include "host/demo/modelsolve.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include "block/modellibrary.h"
#include "equations/krequationtype.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/dllloader.h"
#include "model/krincrementalupdate.h"
#include "model/krstandalonecontroller.h"
#include "model/krvariable.h"

namespace velthost::demo {

namespace {

// The controller the model is evaluated under: it only names the model in
// messages and answers steady state; there is no block around it.
class DemoContext final : public velt::StandaloneController {
 public:
  explicit DemoContext(std::string name) : m_name(std::move(name)) {}
  bool SolutionModeToEO() override { return true; }
  const char* SolutionMode() override { return "EO"; }
  // Reads the variable's current specification, so one fixed by FixVariable is reported as not
  // free from then on. Null also answers not free.
  bool IsVariableFree(KR_Variable* variable) override {
    return variable != nullptr && variable->CurrSpec() != KR_SpecFixed;
  }
  // The pointer leads into m_name, so it holds only while this context lives.
  const char* Context() override { return m_name.c_str(); }

 private:
  std::string m_name;
};

// Prints only when there is somewhere to print to.
class Account {
 public:
  explicit Account(std::FILE* out) : m_out(out) {}
  template <class... Args>
  void operator()(const char* format, Args... args) const {
    if (m_out == nullptr) return;
    // A line without arguments is printed as it stands, not read as a format.
    if constexpr (sizeof...(Args) == 0)
      std::fputs(format, m_out);
    else
      std::fprintf(m_out, format, args...);
  }
  void Line(const char* text) const {
    if (m_out != nullptr) std::fprintf(m_out, "%s\n", text);
  }

 private:
  std::FILE* m_out;
};

// Changes only a to z, so the result does not depend on the locale, and other bytes pass through
// as they are.
std::string UpperCased(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Must be called before another loader call can replace the last error. The code is shown as eight
// hexadecimal digits, so 126 reads 0x0000007E.
std::string LastErrorText() {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, GetLastDLLError());
  return text;
}

// A library, its model and the model's equations, released in reverse.
class LoadedModel {
 public:
  LoadedModel() = default;
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;
  // The order matters: the equations and the model may run code that lives in the library, so they
  // are released while it is still loaded, and the library goes last. The null tests let this run
  // after a load that stopped halfway, and skip rows for which no equation was listed.
  ~LoadedModel() {
    for (KR_EquationType* eq : equations)
      if (eq != nullptr) eq->Release();
    if (model != nullptr) model->Release();
    if (m_factory != nullptr) ReleaseFunction(m_factory);
    if (m_library != nullptr) UnloadDynamicLibrary(m_library);
  }

  // Loads the library and calls its factory; the error text when it fails.
  std::string Load(const std::string& path, const std::string& modelName, uint32_t& compatibility) {
    // A failure further down just returns: what was acquired so far is already in the members, and
    // the destructor gives it back.
    m_library = LoadDynamicLibrary(path.c_str(), nullptr);
    if (m_library == nullptr) return "cannot load " + path + " (last error " + LastErrorText() + ")";
    // Set before the lookup, so a library without the entry keeps the default.
    compatibility = velt::modellib::kDefaultCompatibility;
    // This entry is data and not a function: its address is read as a 32-bit number and must not
    // be called. The handle can be released at once because the number has been copied.
    if (DLLFunction* c = FindEntry(velt::modellib::kCompatibilityEntry, modelName)) {
      compatibility = *static_cast<const uint32_t*>(GetFunctionAddress(c));
      ReleaseFunction(c);
    }
    // Kept until the destructor, unlike the compatibility handle, and released there after the
    // model it made.
    m_factory = FindEntry(velt::modellib::kFactoryEntry, modelName);
    if (m_factory == nullptr) return "the library has no factory entry";
    auto factory = reinterpret_cast<velt::modellib::ModelFactoryFunction>(GetFunctionAddress(m_factory));
    model = factory();
    if (model == nullptr) return "the factory made no model";
    return {};
  }

  KR_ModelType* model = nullptr;
  // Public because Solver::Run fills it in place. Holding the equations here means they are
  // released even when Run leaves early or throws.
  std::vector<KR_EquationType*> equations;

 private:
  // The entry for the model first, then the bare one.
  DLLFunction* FindEntry(const velt::modellib::EntryPoint& entry, const std::string& modelName) {
    // With the name MIXER the first lookup is for MIXERFactory. When that is not found, or no name
    // was given, the bare entry name is tried.
    if (!modelName.empty()) {
      const std::string named = velt::modellib::EntryName(entry, modelName);
      if (DLLFunction* f = FindFunctionInDLL(named.c_str(), m_library, nullptr)) return f;
    }
    return FindFunctionInDLL(velt::modellib::EntryName(entry, {}).c_str(), m_library, nullptr);
  }

  XosDynamicLibrary* m_library = nullptr;
  DLLFunction* m_factory = nullptr;
};

// The name of a variable below the model, as users name it.
std::string RelativeName(const KR_Containable& variable, const KR_Containable& model) {
  char full[512];
  char root[512];
  std::string name = variable.FullName(full, sizeof full);
  const std::string prefix = std::string(model.FullName(root, sizeof root)) + ".";
  // With a model named MIXER, MIXER.FEED.F1 becomes FEED.F1. A model with an empty full name gives
  // the prefix "." alone, and the size test then leaves the name whole, as does a name that does
  // not start with the prefix.
  if (prefix.size() > 1 && name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  return name;
}

double LargestAbsolute(const std::vector<double>& r) {
  double largest = 0.0;
  for (const double v : r) {
    // Without this test a NaN would vanish, since std::max keeps its first argument when the
    // comparison with NaN is false. Returning HUGE_VAL keeps such a vector from passing for
    // converged under a finite tolerance.
    if (!std::isfinite(v)) return HUGE_VAL;
    largest = std::max(largest, std::fabs(v));
  }
  return largest;
}

// Used for the printed account only; convergence is judged on LargestAbsolute. Residuals 3 and -4
// give 5 here and 4 there.
double EuclideanNorm(const std::vector<double>& r) {
  double sum = 0.0;
  for (const double v : r) sum += v * v;
  return std::sqrt(sum);
}

// One variable of the equations: its column in the pattern, and where it
// stands among the unknowns (-1 when fixed).
struct Column {
  // The pattern's column value, which is the variable's address as an integer. Equal keys
  // therefore mean the same variable.
  int64_t key = 0;
  KR_Variable* variable = nullptr;
  std::string name;
  // Also the column of the variable in the Newton matrix, which has no columns for fixed
  // variables.
  int unknown = -1;
};

// The model's numbers at its variables' current values, through the path
// its compatibility gives: compiled code below 5, expression trees from 5.
class Evaluator {
 public:
  // The cast decides the path once: a model that is a KR_ModelTypeEx goes through its trees, and
  // for another the pointer stays null and the compiled code is used.
  Evaluator(KR_ModelType& model, int equations, int rawNonZeros, int positions)
      : m_model(model),
        m_extended(dynamic_cast<KR_ModelTypeEx*>(&model)),
        m_equations(equations),
        m_rawNonZeros(rawNonZeros),
        m_positions(positions) {}

  bool UsesTrees() const { return m_extended != nullptr; }

  // Gives false when the model reports failure and also when a residual is infinite or NaN, for
  // instance after a logarithm of a negative number. TakeStep relies on that to shorten its step.
  // The vector is cleared first, so nothing from the previous point remains in it.
  bool Residuals(std::vector<double>& r) {
    std::fill(r.begin(), r.end(), 0.0);
    bool ok = true;
    if (m_extended != nullptr) {
      ok = m_extended->Evaluate(r.data(), nullptr, 1, 0);
    } else {
      // The compiled path reports how many residuals it produced, and anything but the full number
      // counts as failure.
      KR_Type& type = m_model;
      ok = type.Residuals(r.data(), m_equations, 0) == m_equations;
    }
    return ok && std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); });
  }

  // Fills one value per compact position, in the order JacPatt lists them. The two paths signal
  // success differently: JacEx by exactly zero, Jac by a result that is not negative.
  bool Jacobian(std::vector<double>& values) {
    if (m_extended != nullptr) return m_extended->JacEx(values.data(), m_positions, m_rawNonZeros, 0) == 0;
    return velt::eqsys::Jac(m_model, values.data(), m_positions, m_rawNonZeros, 0) >= 0;
  }

 private:
  KR_ModelType& m_model;
  KR_ModelTypeEx* m_extended;
  int m_equations;
  int m_rawNonZeros;
  int m_positions;
};

// The base unit a real variable's value is held in, as its model declares it.
std::string UnitsOf(KR_Variable& variable) {
  // A variable that is not a KR_REALVARIABLE gives an empty text, which PrintValues shows as no
  // unit.
  auto* real = dynamic_cast<KR_REALVARIABLE*>(&variable);
  return real != nullptr ? real->KR_BASEUOMNAMEValue() : std::string();
}

void Assign(KR_Variable& variable, double value) {
  KR_Value v(value, 0u);
  variable.Assign(&v);
}

// Touches the specification only, so the variable is held at whatever value it has now. It must
// run before NumberUnknowns hands out the unknowns, because that reads the specification.
void FixVariable(KR_Variable& variable) {
  KR_Value fixed(KR_SpecFixed, 0u);
  variable.SPEC().Assign(&fixed);
}

std::string WithoutLeadingZeros(std::string digits) {
  const size_t first = digits.find_first_not_of('0');
  // "007" becomes "7", and "000" keeps its last digit and becomes "0", so zero is not turned into
  // an empty text.
  digits.erase(0, first == std::string::npos ? digits.size() - 1 : first);
  return digits;
}

// Names with their numbers compared as numbers, so that X2 comes before X10.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9';
    const bool db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ei = i;
      size_t ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      const std::string na = WithoutLeadingZeros(a.substr(i, ei - i));
      const std::string nb = WithoutLeadingZeros(b.substr(j, ej - j));
      // Without leading zeros the longer run of digits is the larger number, and runs of equal
      // length compare correctly as text. For X2 and X10 the lengths 1 and 2 decide. Nothing is
      // converted to an integer, so a long run of digits cannot overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // One name has run out here. The shorter comes first, so X stands before X1, while X1 and X01
  // count as equal.
  return a.size() - i < b.size() - j;
}

// The results first, then the inputs held fixed, each in name order.
void OrderValues(std::vector<SolvedValue>& values) {
  std::stable_sort(values.begin(), values.end(), [](const SolvedValue& a, const SolvedValue& b) {
    // When just one of the two is fixed, the free one goes first. The sort is stable, so names
    // that compare equal keep the order of the variable table.
    if (a.fixed != b.fixed) return !a.fixed;
    return NaturalLess(a.name, b.name);
  });
}

// Which lines of count to print when at most shown fit (0: all): the
// first half and the last half, with the skip between them.
struct Excerpt {
  // For 20 lines with 5 shown, head is 3 and tail is 2, leaving 15 out; an odd number gives its
  // extra line to the head.
  size_t head;
  size_t tail;
  Excerpt(size_t count, size_t shown)
      : head(shown == 0 || count <= shown ? count : (shown + 1) / 2),
        tail(shown == 0 || count <= shown ? 0 : shown / 2) {}
};

void PrintEquations(const Account& say, const KR_ModelType& model, const std::vector<KR_EquationType*>& equations,
                    const std::vector<double>& residuals, size_t shown) {
  // The rows are paired by index: equation i belongs to residual i. A null equation is shown by
  // its row number, counted from 1.
  const size_t count = std::min(equations.size(), residuals.size());
  const Excerpt excerpt(count, shown);
  say("  equation                 residual at the start\n");
  for (size_t i = 0; i < count; ++i) {
    if (i == excerpt.head && excerpt.tail + excerpt.head < count) {
      say("    ... (%zu more)\n", count - excerpt.head - excerpt.tail);
      i = count - excerpt.tail;
    }
    const std::string name =
        equations[i] != nullptr ? RelativeName(*equations[i], model) : "(row " + std::to_string(i + 1) + ")";
    say("    %-20s %16.6e\n", name.c_str(), residuals[i]);
  }
}

void PrintValues(const Account& say, const SolveResult& result, size_t shown) {
  // A first pass finds the widest name, at least 8, and the widest unit, so that the columns line
  // up. It covers all the values, including those the excerpt leaves out.
  size_t width = 8;
  size_t unitsWidth = 0;
  for (const SolvedValue& v : result.values) {
    width = std::max(width, v.name.size());
    unitsWidth = std::max(unitsWidth, v.units.size());
  }
  const size_t count = result.values.size();
  const Excerpt excerpt(count, shown);
  for (size_t i = 0; i < count; ++i) {
    if (i == excerpt.head && excerpt.tail + excerpt.head < count) {
      say("    ... (%zu more)\n", count - excerpt.head - excerpt.tail);
      i = count - excerpt.tail;
    }
    const SolvedValue& v = result.values[i];
    std::string tail = v.units;
    // The unit is padded to the widest one so that the word fixed starts in the same column. With
    // a widest unit of 6 characters, "K" gets 5 spaces.
    if (v.fixed) tail.append(unitsWidth - v.units.size(), ' ').append(" fixed");
    say("    %-*s %16.10g%s%s\n", static_cast<int>(width), v.name.c_str(), v.value, tail.empty() ? "" : " ", tail.c_str());
  }
}

// Lists the pattern's variables, fixes the ones asked for and numbers the
// unknowns; the error text when the system is not square.
std::string NumberUnknowns(KR_ModelType& model, const std::vector<int64_t>& columns, const SolveOptions& options,
                           std::vector<Column>& table, std::vector<int>& columnOfPosition) {
  // Positions that stay at -1 have no variable, and Newton leaves them out of its matrix.
  columnOfPosition.assign(columns.size(), -1);
  for (size_t p = 0; p < columns.size(); ++p) {
    const int64_t key = columns[p];
    if (key == 0) continue;  // a set iterator: no unknown
    // A variable occurs in many positions but gets one table entry, made where it is first met.
    // The table order is thus the order of first appearance, which later sets the order of the
    // unknowns.
    auto found = std::find_if(table.begin(), table.end(), [key](const Column& c) { return c.key == key; });
    if (found == table.end()) {
      Column c;
      c.key = key;
      c.variable = reinterpret_cast<KR_Variable*>(static_cast<intptr_t>(key));
      c.name = RelativeName(*c.variable, model);
      table.push_back(std::move(c));
      found = table.end() - 1;
    }
    columnOfPosition[p] = static_cast<int>(found - table.begin());
  }
  for (const std::string& wanted : options.fix) {
    // Names are matched against the table, so it has to be complete by now. An unknown name ends
    // the function with the only error text it returns; whether the system is square is tested in
    // Run.
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const Column& c) { return velt::CompareFolded(c.name.c_str(), wanted.c_str()) == 0; });
    if (found == table.end()) return "no variable " + wanted + " in the equations";
    FixVariable(*found->variable);
  }
  // Numbers run without gaps over the free variables: with A free, B fixed and C free, A gets 0, B
  // keeps -1 and C gets 1.
  int unknowns = 0;
  for (Column& c : table)
    if (c.variable->CurrSpec() != KR_SpecFixed) c.unknown = unknowns++;
  return {};
}

// Takes one model through set-up, numbering and Newton's method, writing into the result as it
// goes, so sizes and norms found before a failure remain there. It keeps references to the options
// and the result, which must outlive it.
class Solver {
 public:
  Solver(const SolveOptions& options, SolveResult& result) : m_options(options), m_result(result), say(options.out) {}

  void Run(KR_ModelType& model, std::vector<KR_EquationType*>& equationList) {
    model.SetUpEquations();
    int equations = 0;
    int rawNonZeros = 0;
    // These two counts size the arrays and are passed to the calls below, so the equations must
    // already be set up.
    velt::eqsys::CountEqnsAndNZs(model, equations, rawNonZeros);
    m_result.equations = equations;
    m_result.rawNonZeros = rawNonZeros;
    if (equations <= 0) return Fail("the model has no equations");
    equationList.assign(static_cast<size_t>(equations), nullptr);
    if (velt::eqsys::JacMap(model, equationList.data(), rawNonZeros) < 0) return Fail("the pattern could not be listed");
    // From here on derivatives are addressed by compact position, and the occurrences are needed
    // only as a count for the evaluation calls.
    const int positions = velt::eqsys::JacMapCompact(model, rawNonZeros);
    m_result.nonZeros = positions;
    // A negative result from the compaction would turn into an enormous size in the cast, hence
    // the lower bound of zero.
    std::vector<int64_t> rows(static_cast<size_t>(std::max(positions, 0)), 0);
    std::vector<int64_t> columns(rows.size(), 0);
    velt::eqsys::JacPatt(model, rows.data(), columns.data(), positions);

    // The trees must be gathered before the first evaluation, since the Evaluator goes through
    // them for such a model.
    if (auto* extended = dynamic_cast<KR_ModelTypeEx*>(&model); extended != nullptr && !extended->BuildLists(equations))
      return Fail("the equations' expression trees could not be gathered");
    // Evaluator chooses by the model's type and not by the declared number, so a library that
    // declares trees without having them is stopped here instead of being run through compiled
    // code.
    if (m_result.compatibility >= velt::modellib::kExpressionTreeCompatibility &&
        dynamic_cast<KR_ModelTypeEx*>(&model) == nullptr)
      return Fail("the library's compatibility asks for expression trees but the model has none");

    std::vector<Column> table;
    std::vector<int> columnOfPosition;
    const std::string numbered = NumberUnknowns(model, columns, m_options, table, columnOfPosition);
    int unknowns = 0;
    for (const Column& c : table) unknowns += c.unknown >= 0 ? 1 : 0;
    m_result.variables = static_cast<int>(table.size());
    m_result.freeVariables = unknowns;
    say("  equations %d, variables %d (%d free, %d fixed), non-zeros %d (%d occurrences)\n", equations,
        m_result.variables, unknowns, m_result.variables - unknowns, positions, rawNonZeros);
    if (!numbered.empty()) return Fail(numbered);
    // Newton needs a square matrix. With 3 equations and 5 free variables the message asks for 2
    // more to be fixed.
    if (unknowns != equations) {
      char text[160];
      std::snprintf(text, sizeof text, "%d equations but %d free variables: fix %d more (--fix NAME)", equations,
                    unknowns, unknowns - equations);
      return Fail(text);
    }

    Evaluator evaluator(model, equations, rawNonZeros, positions);
    say("  equations through %s\n", evaluator.UsesTrees() ? "expression trees" : "compiled code");
    Newton(evaluator, model, equationList, table, rows, columnOfPosition, equations);
    // Reached whether or not Newton converged, so a failed solve also reports values. They are
    // read from the model's variables, where the steps wrote them.
    for (const Column& c : table) m_result.values.push_back({c.name, c.variable->Real(), c.unknown < 0, UnitsOf(*c.variable)});
    OrderValues(m_result.values);
    say(m_result.converged ? "  converged values\n" : "  values at the last iterate\n");
    PrintValues(say, m_result, m_options.valuesShown);
  }

  // Only records the text and does not stop anything; callers leave by returning its void result.
  // The converged flag keeps its initial false.
  void Fail(const std::string& why) { m_result.error = why; }

 private:
  void Newton(Evaluator& evaluator, const KR_ModelType& model, const std::vector<KR_EquationType*>& equationList,
              const std::vector<Column>& table, const std::vector<int64_t>& rows,
              const std::vector<int>& columnOfPosition, int n) {
    using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
    // The matrix is built once over the pattern; each iteration only copies
    // the compact values into it through this map.
    std::vector<Eigen::Triplet<double, int>> triplets;
    // Each entry first carries its own position instead of a derivative, counted from 1: position
    // 4 is stored as 5.0. Once Eigen has sorted the entries by column, the stored numbers tell
    // where each came from.
    for (size_t p = 0; p < rows.size(); ++p) {
      const int column = columnOfPosition[p];
      // Fixed variables are constants in this solve, so their derivatives have no place in the
      // matrix.
      if (column < 0 || table[static_cast<size_t>(column)].unknown < 0) continue;
      const int64_t row = rows[p];
      // Rows in the pattern count from 1 and Eigen's from 0, hence the subtraction below.
      if (row < 1 || row > n) continue;
      triplets.emplace_back(static_cast<int>(row - 1), table[static_cast<size_t>(column)].unknown,
                            static_cast<double>(p + 1));
    }
    Matrix jacobian(n, n);
    jacobian.setFromTriplets(triplets.begin(), triplets.end());
    jacobian.makeCompressed();
    // Compact positions never share a place; if they did, the map below
    // would read sums of positions.
    if (static_cast<size_t>(jacobian.nonZeros()) != triplets.size())
      return Fail("the compact pattern repeats an entry");
    // Slot k of Eigen's value array takes its derivative from compact position positionOfValue[k].
    // The map stays valid because the matrix structure is not changed again.
    std::vector<size_t> positionOfValue(static_cast<size_t>(jacobian.nonZeros()));
    for (size_t k = 0; k < positionOfValue.size(); ++k)
      positionOfValue[k] = static_cast<size_t>(jacobian.valuePtr()[k]) - 1;

    Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> lu;
    // The ordering depends only on where the entries are, so it is worked out once, and the loop
    // repeats just the numerical factorisation.
    lu.analyzePattern(jacobian);

    std::vector<Column> unknowns;
    for (const Column& c : table)
      if (c.unknown >= 0) unknowns.push_back(c);
    // After this, unknowns[i] is the variable of matrix column i, which is what ties x[i] and
    // step[i] to the right variable.
    std::sort(unknowns.begin(), unknowns.end(), [](const Column& a, const Column& b) { return a.unknown < b.unknown; });

    std::vector<double> residuals(static_cast<size_t>(n));
    std::vector<double> compact(rows.size());
    Eigen::VectorXd x(n);
    Eigen::VectorXd step(n);
    // The iteration starts from the values the model holds now, with no initialisation of its own.
    for (int i = 0; i < n; ++i) x[i] = unknowns[static_cast<size_t>(i)].variable->Real();

    // A failure here is final, as there is no step yet that could be shortened.
    if (!evaluator.Residuals(residuals)) return Fail("the residuals cannot be evaluated at the starting point");
    PrintEquations(say, model, equationList, residuals, m_options.valuesShown);
    say("  iteration   max |residual|   ||residual||\n");
    // The residuals always belong to the current point on entry. Convergence is tested before the
    // iteration limit, so the last permitted step still counts, and a limit of 0 only evaluates
    // the start. After k steps residualNorms holds k + 1 entries.
    for (int iteration = 0;; ++iteration) {
      const double largest = LargestAbsolute(residuals);
      m_result.residualNorms.push_back(largest);
      say("  %9d   %14.6e   %12.6e\n", iteration, largest, EuclideanNorm(residuals));
      if (largest <= m_options.tolerance) {
        m_result.converged = true;
        m_result.iterations = iteration;
        return;
      }
      if (iteration >= m_options.maxIterations) {
        m_result.iterations = iteration;
        return Fail("no convergence in " + std::to_string(iteration) + " iterations");
      }
      if (!evaluator.Jacobian(compact)) return Fail("the Jacobian cannot be evaluated");
      // This overwrites the position numbers from the set-up, or the previous derivatives, without
      // touching the structure.
      for (size_t k = 0; k < positionOfValue.size(); ++k) jacobian.valuePtr()[k] = compact[positionOfValue[k]];
      lu.factorize(jacobian);
      if (lu.info() != Eigen::Success) return Fail("the Jacobian is singular");
      // A view of the residuals and not a copy. The solve below stores its result in step before
      // TakeStep overwrites them.
      const Eigen::Map<const Eigen::VectorXd> r(residuals.data(), n);
      step = lu.solve(-r);
      if (lu.info() != Eigen::Success || !step.allFinite()) return Fail("the Newton step cannot be solved");
      if (!TakeStep(evaluator, unknowns, x, step, residuals))
        return Fail("the residuals cannot be evaluated along the Newton step");
    }
  }

  // x + step, halved while the residuals cannot be evaluated there.
  bool TakeStep(Evaluator& evaluator, const std::vector<Column>& unknowns, Eigen::VectorXd& x,
                const Eigen::VectorXd& step, std::vector<double>& residuals) {
    // The full step is tried first, then up to 20 halvings, so the smallest fraction is 1/1048576.
    constexpr int kHalvings = 20;
    double fraction = 1.0;
    for (int attempt = 0; attempt <= kHalvings; ++attempt, fraction *= 0.5) {
      // Each trial starts again from x, which still holds the last accepted point, so shortened
      // steps do not add up.
      for (Eigen::Index i = 0; i < x.size(); ++i) Assign(*unknowns[static_cast<size_t>(i)].variable, x[i] + fraction * step[i]);
      // A point is accepted as soon as its residuals can be evaluated, even if they are larger
      // than before. They stay in the vector for the next convergence test.
      if (evaluator.Residuals(residuals)) {
        x += fraction * step;
        return true;
      }
    }
    return false;
  }

  const SolveOptions& m_options;
  SolveResult& m_result;
  Account say;
};

}  // namespace

const SolvedValue* SolveResult::Find(std::string_view name) const {
  const std::string wanted(name);
  // The first match wins. The pointer leads into values, so it is good only while that vector is
  // unchanged and the result lives.
  for (const SolvedValue& v : values)
    if (velt::CompareFolded(v.name.c_str(), wanted.c_str()) == 0) return &v;
  return nullptr;
}

SolveResult SolveModelLibrary(const std::string& path, const SolveOptions& options) {
  SolveResult result;
  const Account say(options.out);
  try {
    const std::string modelName = UpperCased(options.modelName);
    // Tidied for display only, so that a/host/../models reads a/models; loading uses the path as
    // it was given.
    const std::string shownPath = std::filesystem::path(path).lexically_normal().string();
    say("Model library %s%s%s\n", shownPath.c_str(), modelName.empty() ? "" : ", model ", modelName.c_str());
    // Declared outside the context and its scopes, so these end first and the library is released
    // after them.
    LoadedModel loaded;
    const std::string loadError = loaded.Load(path, modelName, result.compatibility);
    if (!loadError.empty()) {
      result.error = loadError;
    } else {
      result.loaded = true;
      say("  compatibility %" PRIu32 "\n", result.compatibility);
      std::string contextName = modelName;
      if (contextName.empty()) {
        const size_t slash = path.find_last_of("/\\");
        // Without a model name the file name serves: models/mixer.so gives MIXER. The text is cut
        // at its first dot, or kept whole when it has none.
        contextName = UpperCased(path.substr(slash == std::string::npos ? 0 : slash + 1));
        contextName = contextName.substr(0, contextName.find('.'));
      }
      DemoContext context(contextName);
      // Has to cover the whole run, because the model is evaluated under the context that is
      // current.
      const velt::CurrentContextScope scope(&context);
      const velt::EqnContextScope equationContext(0);
      Solver(options, result).Run(*loaded.model, loaded.equations);
    }
  } catch (const std::exception& e) {
    // The flag may already be set when something throws, for example while the values are
    // collected after Newton, so it is taken back.
    result.converged = false;
    result.error = std::string("failed: ") + e.what();
  } catch (...) {
    result.converged = false;
    result.error = "failed";
  }
  if (result.converged) {
    say("  Converged in %d iterations\n", result.iterations);
  } else {
    say("  Not converged: %s\n", result.error.c_str());
  }
  return result;
}

std::string ModelsDirectory() {
  char exe[PATH_MAX] = {};
  // readlink adds no terminating zero, so the text is built from the returned length. On failure
  // the relative folder models is used.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "models";
  std::string dir(exe, static_cast<size_t>(n));
  // From /b/host/veltexp-host this leaves /b/host, and the result is /b/host/../models.
  dir.erase(dir.find_last_of('/'));
  return dir + "/../models";
}

}  // namespace velthost::demo
