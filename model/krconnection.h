// A connection between two ports (or two variables) of a model: the pairs
// of variables matched by name, and the bookkeeping done when it is made.
#pragma once

#include "foundation/krptrvector.h"
#include "foundation/krvalue.h"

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

  void AddVariableConnection(KR_Variable* from, KR_Variable* to);
  // With a null value only counts: two non-zeros a pair on the model.
  // Otherwise marks the ends connected (match false) or, for match true,
  // linked (ends of one direction, the outer end's ISCONNECTED copied
  // inward) or connected, lends units to partners without declared units
  // and marks every pair matched.  Answers the number of pairs.
  int Connect(KR_ModelType* model, bool match, KR_Value* value);
  int GroupNo() const { return m_group; }
  KR_Containable* Input() const { return m_input; }
  KR_Containable* Output() const { return m_output; }
  uint16_t Pairs() const { return m_from.Elements(); }
  KR_Variable* From(uint16_t i) const;
  KR_Variable* To(uint16_t i) const;

 private:
  KR_ShortPtrVector m_from;
  KR_ShortPtrVector m_to;
  int m_group = 0;
  KR_Containable* m_input = nullptr;
  KR_Containable* m_output = nullptr;
};
