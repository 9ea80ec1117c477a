// The compiled form of typed expression trees: their operators as an array
// of instructions in evaluation order, each reading its operands from slots
// of one work vector and writing its result into another.  A slot holds a
// constant (written once, when the tape is made), a term's value (gathered
// from the unknowns or the term's object before the instructions run) or an
// earlier instruction's result, so that loads of terms and constants cost no
// instruction of their own.  EvaluateReal is one gather and one forward
// loop, Derivatives2 one reverse loop over the same array; neither recurses
// nor allocates.  The rules are those of the node walk (expressionrules.h),
// in the same order of evaluation, so both give the same values and
// messages.
//
// ExpressionTape is the form of one tree, kept by the tree in one block of
// memory.  ExpressionTapeSet is the form of a whole list of trees (the
// residuals of a model) in one set of contiguous arrays: every residual in
// one loop, the Jacobian in one reverse sweep per row.
//
// Both copy the terms' unknown indices when they are made and take them
// again, before they run, whenever any term's index changed since
// (velt::UnknownIndexGeneration), so a copy is never read stale.
// RefreshTerms is the one place where a form takes what it copies from its
// terms: anything more it keeps of them belongs there.
//
// A set gathers each distinct term object once per evaluation into a slot
// of its own, from x where x holds the term, else from the address of its
// current value record where the term has one (the unknowns read from the
// model's variables); the instructions read the terms from those slots,
// so that an occurrence costs no copy of its own, and the reverse sweep
// writes each occurrence's adjoint to the occurrence's own slot.  The
// addresses are taken again whenever any record may have moved
// (KR_VarParamProp::RecordGeneration), the EO-access flag changed or the
// terms were refreshed.  A tree compiled into a set frees its own
// compiled form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equations/expressionnode.h"
#include "foundation/veltexp_api.h"

class ExpressTree;
class ExpressionTerm;
class KR_Value;

namespace velt::tape {

// One dispatch an instruction: the common real operators have kinds of
// their own; the others go through the shared rules by operator (kUnary,
// kBinary).  The fused kinds stand for an operator and the one operand
// computed just before it, the shapes process models are full of; each
// rounds as the two instructions would, and takes the places of both in
// the order of evaluation (neither part can fail or report, but for the
// exponential's own check, which comes last as before):
//   kAddMul a + b*c   kSubMul a - b*c   kMulAdd b*c + a   kMulSub b*c - a
//   kAddAdd (a + b) + c   kAddSub (a + b) - c
//   kExpAdd exp(a + b)   kExpSub exp(a - b)   kExpMul exp(a * b)
//   kDivAddChecked a / (b + c), NaN and a message where b + c is 0
enum class Kind : uint8_t {
  kUnary, kBinary, kDivGuard, kDivide, kDivideChecked, kSigma, kProd, kVectorMax, kVectorMin,
  kTime, kRunMode, kToInteger, kToLogical,
  kNeg, kSqr, kExp, kLog, kSqrt, kSin, kCos, kAdd, kSub, kMul, kPow,
  kAddMul, kSubMul, kMulAdd, kMulSub, kAddAdd, kAddSub, kExpAdd, kExpSub, kExpMul, kDivAddChecked,
  kStop,  // ends a forward run: the instruction after a range is made one while the range runs
};

// 20 bytes; -1 marks a missing operand.
struct Instruction {
  Kind kind;
  uint8_t spare;
  uint16_t op;
  int32_t a;     // first operand slot; a vector's first element (in the element list); a guard's divisor slot
  int32_t b;     // second operand slot; a vector's element count; a guard's jump target (instruction)
  int32_t c;     // third operand slot (fused kinds)
  int32_t dest;  // result slot (a guard: that of its division)
};
static_assert(sizeof(Instruction) == 20);

// The arrays one run works on.  Terms occupy the first slots: the term of
// index g (in the order of the roots' term lists) has slot g.
struct Program {
  // The instructions, between two of kind kStop (the one before the first
  // and the one after the last); the instruction before or after a range
  // run is made one while it runs, so that the loops need no test of
  // their own for the end.
  Instruction* code = nullptr;
  ExpressionNode* const* nodes = nullptr;  // the node of each instruction
  const int32_t* elements = nullptr;       // vector operands, as slots
  double* value = nullptr;
  double* adjoint = nullptr;
  double* scratch = nullptr;  // one entry per element of the longest vector

  int32_t* termUnknown = nullptr;              // x index of a term read from x, else -1
  ExpressionNode* const* termNodes = nullptr;  // for terms read from their objects
  const int32_t* termSlot = nullptr;           // derivative slot
  const uint32_t* termParent = nullptr;        // instruction that hands the term its adjoint

  // Where the reverse sweep writes the operands' adjoints when the
  // instructions read some operands from elsewhere (a set's terms read
  // from their shared sources): three entries an instruction (a, b, c)
  // and one an element.  Null: the operands' own slots.
  const int32_t* operandAdjoint = nullptr;
  const int32_t* elementAdjoint = nullptr;
};

}  // namespace velt::tape

class ExpressionTape {
 public:
  // The compiler recurses on the depth of a tree (the root at depth 1):
  // deeper trees keep to their node walks, which do not.
  static constexpr size_t kMaxCompiledDepth = 2000;

  // The tape of a typed root, or null when the tree holds nodes that only
  // the node walk evaluates (texts, sets, logical operators, conditional and
  // procedural nodes).
  static ExpressionTape* Compile(ExpressionNode* root);
  static void Destroy(ExpressionTape* tape) noexcept;

  double EvaluateReal(const double* x);
  bool Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount);
  // Takes the terms' unknown indices again (after they were re-indexed).
  void RefreshTerms() noexcept;
  void RefreshIfStale() noexcept {
    if (m_generation != velt::UnknownIndexGeneration()) RefreshTerms();
  }

  uint32_t InstructionCount() const noexcept { return m_count; }
  // Fetches the first lines of the block, which evaluation reads, ahead of
  // use (the hardware follows on for longer tapes).  Reads nothing of the
  // tape itself, so that it does not wait for it.
  void Prefetch() const noexcept {
    const char* p = reinterpret_cast<const char*>(this);
    for (int line = 0; line < 4; ++line) __builtin_prefetch(p + 64 * line);
  }

 private:
  ExpressionTape() = default;
  // The block's arrays.
  velt::tape::Program View() noexcept;

  // The loops, over a range of terms or instructions of a program.
  static void Gather(const velt::tape::Program& p, uint32_t begin, uint32_t end, const double* x,
                     bool allFromX) noexcept;
  static void Forward(const velt::tape::Program& p, uint32_t begin, uint32_t end);
  // false when a rule fails the pass, at instruction failedAt.
  static bool Reverse(const velt::tape::Program& p, uint32_t begin, uint32_t end, uint32_t& failedAt);
  template <bool kMapped>
  static bool ReverseSweep(const velt::tape::Program& p, uint32_t begin, uint32_t end, uint32_t& failedAt);
  static void ZeroSlots(const velt::tape::Program& p, uint32_t begin, uint32_t end, double* grad, int* slotList,
                        int* slotCount) noexcept;
  // The reverse sweep from root and the terms' shares added into grad.
  static bool Differentiate(const velt::tape::Program& p, uint32_t codeBegin, uint32_t codeEnd, uint32_t termBegin,
                            uint32_t termEnd, int32_t root, double* grad);

  // A small header, so that the instructions start in the first line; the
  // arrays follow at these byte offsets from the start of the block, those
  // that evaluation reads first.
  uint64_t m_generation = 0;  // of the unknown indices copied
  uint32_t m_count = 0;      // instructions
  uint32_t m_termCount = 0;  // terms (the first slots)
  int32_t m_root = -1;       // slot of the result
  bool m_allFromX = false;   // every term reads x when x is given
  uint32_t m_elementsAt = 0;
  uint32_t m_unknownAt = 0;
  uint32_t m_valueAt = 0;
  uint32_t m_adjointAt = 0;
  uint32_t m_scratchAt = 0;
  uint32_t m_nodesAt = 0;
  uint32_t m_termNodesAt = 0;
  uint32_t m_termSlotAt = 0;
  uint32_t m_termParentAt = 0;

  friend class ExpressionTapeSet;
};

// The compiled form of a list of trees, the rows, in one set of arrays.  A
// row whose tree has no compiled form (a conditional or procedural root, a
// text or set operand) is evaluated and differentiated by its tree; all
// others run from the set's arrays, each row over its own range of
// instructions.  Evaluating and differentiating through the set gives the
// values, derivatives and messages of the trees' own EvaluateReal and
// Derivatives2, row by row in row order.
//
// The trees are not owned and must outlive the set; they are prepared when
// the set is made, and must not be re-typed afterwards.  As with a tree,
// derivatives are taken at the point of the set's last evaluation of the
// row.  Nothing allocates after construction.
class VELTEXP_CLASS ExpressionTapeSet {
 public:
  explicit ExpressionTapeSet(std::vector<ExpressTree*> rows);
  ~ExpressionTapeSet();
  ExpressionTapeSet(const ExpressionTapeSet&) = delete;
  ExpressionTapeSet& operator=(const ExpressionTapeSet&) = delete;

  size_t RowCount() const noexcept { return m_rows.size(); }
  // Whether the row runs from the set's arrays (as opposed to its tree).
  bool RowCompiled(size_t row) const noexcept { return row < m_rows.size() && m_rows[row].compiled; }
  size_t InstructionCount() const noexcept { return m_code.size() - 2; }  // less the two of kind kStop
  // The derivative slots of a compiled row's term occurrences (count 0 for
  // a row its tree evaluates).
  const int32_t* RowTermSlots(size_t row, size_t& count) const noexcept {
    count = RowCompiled(row) ? m_rows[row].termEnd - m_rows[row].termBegin : 0;
    return count != 0 ? m_termSlot.data() + m_rows[row].termBegin : nullptr;
  }

  // Every row's residual into residuals[row], rows in order; whether every
  // one is finite.
  bool EvaluateReal(const double* x, double* residuals, bool force);
  // One row's residual (NaN for a row outside the set).
  double EvaluateRow(size_t row, const double* x, bool force);
  // One row's derivative pass, as the tree's Derivatives2 (false for a row
  // outside the set).
  bool Derivatives2(size_t row, const double* x, double* grad, bool active, int* slotList, int* slotCount,
                    bool force);
  // Every row's derivative pass in row order, all active, recording slots
  // when slotList is given; stops at the first failing row and answers
  // false.
  bool Derivatives2(const double* x, double* grad, int* slotList, int* slotCount, bool force);

  // The maps whose positions a set keeps at once (one per equation context
  // of a model).
  static constexpr size_t kCompactMaps = 2;

  // Takes each term occurrence's compact position from map (count raw
  // entries, positions below size) into place `which` (below kCompactMaps)
  // for DerivativesIntoCompact.  True when
  // that pass gives what the derivatives and their scatter give: every row
  // is compiled, no reverse step can fail, each raw entry that has a
  // position is the slot of exactly one occurrence, every occurrence's
  // slot lies below count, and occurrences sharing a position come in raw
  // order (so that their sum is the raw path's).
  bool MapTermsToCompact(size_t which, const int32_t* map, size_t count, size_t size);
  // Every row's derivatives, each written straight into its compact
  // position (positions no term has are left alone).  Only after
  // MapTermsToCompact answered true for the map in use, in place `which`.
  void DerivativesIntoCompact(size_t which, double* out) noexcept;

  // Takes the terms' unknown indices again (after they were re-indexed).
  void RefreshTerms() noexcept;
  void RefreshIfStale() noexcept {
    if (m_generation != velt::UnknownIndexGeneration()) RefreshTerms();
  }

  // Distinct sources the residuals read when no x is given.
  size_t HostSourceCount() const noexcept { return m_hostTerm.size(); }
  // Whether the instructions read the terms from their shared sources (as
  // opposed to each occurrence's own slot).
  bool ReadsSourcesDirectly() const noexcept { return m_direct; }

 private:
  // How a distinct source of the host path is read (as the term node reads
  // its term when no x is given).
  enum class HostRead : uint8_t { kRecordReal, kRecordInteger, kTermReal, kTermInteger, kZero };

  // 32 bytes: the flags after the indices.
  struct Row {
    ExpressTree* tree = nullptr;
    uint32_t codeBegin = 0;
    uint32_t codeEnd = 0;
    uint32_t termBegin = 0;
    uint32_t termEnd = 0;
    int32_t root = -1;
    bool compiled = false;
    bool distinctSlots = false;  // no two of its terms share a derivative slot
  };
  static_assert(sizeof(Row) == 32);
  // Consecutive rows of one kind, compiled rows in pieces small enough
  // that the terms gathered for a piece are still in the nearest cache when
  // its instructions read them.
  struct Chunk {
    uint32_t rowBegin = 0;
    uint32_t rowEnd = 0;
    uint32_t termBegin = 0;
    uint32_t termEnd = 0;
    uint32_t codeBegin = 0;
    uint32_t codeEnd = 0;
    bool compiled = false;
    bool plainReverse = false;  // compiled, and no reverse step can fail or report
    bool rootsInPlace = false;  // every row's result in the slot of the row's place (m_rootBase + row)
  };

  velt::tape::Program MakeProgram() noexcept;
  // Moves each row's result, where its last instruction computes it, to
  // the row's slot from m_rootBase.
  void PlaceRoots();
  // A row's derivative pass writing each slot once, for a row whose terms
  // have distinct slots (nothing to zero before it is overwritten).
  static bool DifferentiateInto(const velt::tape::Program& p, const Row& r, double* grad);
  // The reverse sweep of a chunk whose steps neither fail nor report, every
  // row's root seeded: each term occurrence's adjoint is its row's share.
  void ReverseChunk(const velt::tape::Program& p, const Chunk& c) const noexcept;
  // Every row's derivative pass of a chunk whose reverse steps neither fail
  // nor report, in one sweep.
  void PlainChunkDerivatives(const velt::tape::Program& p, const Chunk& c, double* grad, int* slotList,
                             int* slotCount) const noexcept;
  // Points the instructions' term operands at the shared sources (direct)
  // or at each occurrence's own slot.
  void ReadSourcesDirectly(bool direct) noexcept;
  // Each occurrence's slot takes its source's value (before the
  // instructions read the occurrences' slots again).
  void CopySourcesToOccurrences() noexcept;
  // Every source's value into its slot: from x where x holds it.
  void GatherSources(const double* x) noexcept;
  // Groups the compiled rows' term occurrences by what they read.
  void CollectHostSources();
  // Takes the sources' current records again.
  void TakeRecords() noexcept;
  void TakeRecordsIfStale() noexcept;
  // One source's value as the term node would read it.
  double ReadSource(size_t k) const noexcept;
  // One compiled row's terms from x where it holds them, else from their
  // sources.
  void GatherRow(const Row& r, const double* x) noexcept;
  // The occurrences of a range of compiled rows from x where it holds
  // them, else from the gathered sources.
  void GatherOccurrences(uint32_t begin, uint32_t end, const double* x) noexcept;

  std::vector<Row> m_rows;
  std::vector<Chunk> m_chunks;
  std::vector<int32_t> m_rootSlot;  // value slot of each row (-1 for a row its tree evaluates)
  std::vector<velt::tape::Instruction> m_code;
  std::vector<ExpressionNode*> m_nodes;
  std::vector<int32_t> m_elements;
  // The operands' own slots (a term's: its occurrence's), where their
  // adjoints go: three an instruction, one an element.  The instructions'
  // operands are these, or the sources' slots for terms (m_direct).
  std::vector<int32_t> m_operandSlot;
  std::vector<int32_t> m_elementSlot;
  std::vector<double> m_value;
  std::vector<double> m_adjoint;
  std::vector<double> m_scratch;
  std::vector<int32_t> m_termUnknown;
  std::vector<ExpressionNode*> m_termNodes;
  std::vector<int32_t> m_termSlot;
  std::vector<uint32_t> m_termParent;
  // Per map: the compact position each occurrence writes (its adjoint
  // assigned, in one loop without branches), and the positions written
  // again once all are done: those several occurrences share, each the sum
  // of its occurrences' adjoints in raw order, and one that the
  // occurrences without a position wrote (run as [position, count,
  // occurrences...]).  Nothing written when no occurrence has a position.
  std::vector<int32_t> m_termCompact[kCompactMaps];
  std::vector<int32_t> m_compactFixups[kCompactMaps];
  bool m_allFromX = false;
  uint64_t m_generation = 0;  // of the unknown indices copied

  // Each distinct source is gathered once per evaluation into its slot of
  // the values (from m_sourceBase): from x where x holds it, else directly
  // from its value record where it has one.  m_hostIndex gives each term
  // occurrence its source (-1 for places of rows left to their trees).
  // While every occurrence of a source reads the same place of x
  // (m_sourcesAgree), the instructions read the sources' slots; else, and
  // after one row was evaluated on its own (so that each row keeps its own
  // point), each occurrence's own slot.
  std::vector<int32_t> m_hostIndex;
  std::vector<const KR_Value*> m_hostRecord;
  std::vector<const ExpressionTerm*> m_hostTerm;
  std::vector<HostRead> m_hostRead;   // as the source's type asks
  std::vector<HostRead> m_hostNow;    // as its record allows now
  std::vector<int32_t> m_sourceUnknown;  // x index of each source, -1: not in x
  uint32_t m_sourceBase = 0;
  // The rows' results, where a row's last instruction computes it: in row
  // order from this slot, so that they are copied out (and their adjoints
  // seeded) a chunk at a time.
  uint32_t m_rootBase = 0;
  bool m_sourcesAgree = true;
  bool m_allSourcesFromX = false;
  bool m_direct = false;
  bool m_allRealRecords = false;      // every source is read as a real record
  uint64_t m_recordGeneration = ~uint64_t{0};  // of the records taken
  uint32_t m_recordEOAccess = 0;
};
