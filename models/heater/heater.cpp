// A heater over the flash drum's four hydrocarbons, a model library of
// compatibility 6: the feed port FEED (fixed by the model at 100 kmol/hr,
// 40 C and 4.5 bar) leaves through the outlet port PRODUCT heated by the
// fixed duty Q and lowered in pressure by DP (HeaterUnit, flashunit.h).  With
// the model's values the product is the flash drum's feed: 60 C and 4 bar,
// so a heater and a flash drum joined by a stream make a two-unit flowsheet.
#include "block/modellibrary.h"
#include "../flash/flashunit.h"

namespace {

class Heater final : public UnitsModel {
 public:
  Heater()
      : UnitsModel(HeaterUnit::kInletTemperature, HeaterUnit::kInletPressure), unit_(*this, feed, "PRODUCT") {
    Add(unit_);
  }

 private:
  HeaterUnit unit_;
};

}  // namespace

VELT_MODEL_COMPATIBILITY(6)
VELT_MODEL_MARKER()
VELT_MODEL_FACTORY(Heater)
