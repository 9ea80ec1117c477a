// A heater over the flash drum's four hydrocarbons, a model library of
// compatibility 6: the feed port FEED (fixed by the model at 100 kmol/hr,
// 40 C and 4.5 bar) leaves through the outlet port PRODUCT heated by the
// fixed duty Q and lowered in pressure by DP (HeaterUnit, flashunit.h).  With
// the model's values the product is the flash drum's feed: 60 C and 4 bar,
// so a heater and a flash drum joined by a stream make a two-unit flowsheet.
#include "block/modellibrary.h"
#include "../flash/flashunit.h"

namespace {

class Heater final : public KR_ModelTypeEx2 {
 public:
  Heater() : feed_(MakeFeed(*this)), unit_(*this, feed_, "PRODUCT") { feed_->FixAll(); }
  ~Heater() override { feed_->Destroy(); }

  int SetUpEquations() override {
    velt::eqsys::SetUpEquations(*this);
    SetLocalEqnCount(HeaterUnit::kEquations);
    SetNonZeroCount(HeaterUnit::kNonZeros);
    return 0;
  }

  int JacPattern(int64_t*& rowsIn, int64_t*& columnsIn, KR_EquationType** equations) override {
    int64_t* rows = rowsIn;
    int64_t* columns = columnsIn;
    velt::eqsys::JacPattern(*this, rows, columns, equations);
    int index = 0;
    HeaterUnit::Register(*this, index);
    ResetExpressions();
    int eq = 0;
    unit_.Send(*this, eq, rows, columns);
    rowsIn = rows;
    columnsIn = columns;
    return 0;
  }

 private:
  static MaterialPort* MakeFeed(KR_ModelTypeEx2& model) {
    auto* feed = new MaterialPort(kFeedFlow, kZNames, "Feed mole fraction", &Component::feedFraction,
                                  HeaterUnit::kInletTemperature, HeaterUnit::kInletPressure);
    feed->AddProperty(&model, "FEED", "Feed", KR_DirectionInlet, true);
    return feed;
  }

  MaterialPort* feed_;
  HeaterUnit unit_;
};

}  // namespace

VELT_MODEL_COMPATIBILITY(6)
VELT_MODEL_MARKER()
VELT_MODEL_FACTORY(Heater)
