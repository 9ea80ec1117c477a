// A connection between two ports (or two variables) of a model: the pairs
// of variables matched by name, and the bookkeeping done when it is made.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/krptrvector.h"
#include "foundation/krvalue.h"
#include "model/krcontainable.h"

class KR_Container;
class KR_Containable;
class KR_ModelType;
class KR_Variable;

namespace velt {

// Adds to a model's own non-zero count.  The model types live in the
// equations layer, which registers the operation; until then counting
// reaches no model.
using ModelNonZeroCounter = void (*)(KR_ModelType* model, int nonZeros);
VELTEXP_API void SetModelNonZeroCounter(ModelNonZeroCounter counter);

}  // namespace velt

class VELTEXP_CLASS KR_Connection : public KR_PtrVectorObject {
 public:
  // Pairs the variables of the two ends by name.
  KR_Connection(KR_Container& input, KR_Container& output, int group);
  // The two variables as the only pair.
  KR_Connection(KR_Variable& input, KR_Variable& output, int group);
  KR_Connection(const KR_Connection& other);
  KR_Connection& operator=(const KR_Connection&) = delete;
  ~KR_Connection() override;

  // A pair that cannot be held (the pair lists count in 16 bits) is
  // reported and leaves the connection incomplete.
  void AddVariableConnection(KR_Variable* from, KR_Variable* to);
  // False when a pair was lost: the connection's equations would be wrong,
  // and the pass that made it must fail.
  bool Complete() const { return m_complete; }
  // With a null value only counts: two non-zeros a pair on the model.
  // Otherwise marks the ends connected (match false) or, for match true,
  // linked (ends of one direction, the outer end's ISCONNECTED copied
  // inward) or connected, lends units to partners without declared units
  // and marks every pair matched.  Answers the number of pairs.
  int Connect(KR_ModelType* model, bool match, KR_Value* value);
  int GroupNo() const { return m_group; }
  // The ends and the paired variables are watched: one that goes answers
  // null from then on, whichever of the connection and the node goes first.
  KR_Containable* Input() const { return m_input.Get(); }
  KR_Containable* Output() const { return m_output.Get(); }
  // The pair lists count in 16 bits.
  using PairIndex = uint16_t;
  static constexpr PairIndex kMaxPairs = velt::kShortVectorMaxSlots;
  PairIndex Pairs() const { return static_cast<PairIndex>(m_from.size()); }
  KR_Variable* From(PairIndex i) const;
  KR_Variable* To(PairIndex i) const;

  // The connection's equations (defined with the model types): one row a
  // pair, end one minus end two, named name + "(pair)" + "_index", with the
  // connection's tag as group; then the rows of the model's next connection
  // when it continues this one's generic stream.  Answers the rows added.
  int AddEquations(KR_ModelType* model, int64_t*& rows, int64_t*& columns, int& index, char* name);
  // r[row] a pair (row advances from 0-based row), with the same stream
  // continuation through the model whose walk ran last.
  void Residuals(int& row, double* r);
  // Two values a pair, 1 then -1, from position k on.
  void Jacobian(int& k, double* values);

 private:
  std::vector<velt::NodeWatch> m_from;
  std::vector<velt::NodeWatch> m_to;
  int m_group = 0;
  bool m_complete = true;
  velt::NodeWatch m_input;
  velt::NodeWatch m_output;
};
