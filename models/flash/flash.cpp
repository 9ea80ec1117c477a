// An isothermal flash drum over four light hydrocarbons (propane, n-butane,
// n-pentane, n-hexane), written as the modelling tool writes a model library
// of compatibility 6: the object tree built through the exported classes, the
// equations sent through the equation builder in prefix order.
//
// The feed port FEED (flow F, mole fractions Z_c, temperature T, pressure P)
// is flashed at its own temperature and pressure into the outlet ports VAPOR
// (F, Y_c, T, P) and LIQUID (F, X_c, T, P); the equations are FlashUnit's
// (flashunit.h).
//
// With the feed's composition summing to 1 the balances and the summation
// give the Rachford-Rice equation sum_c Z_c (K_c - 1) / (1 + VFRAC (K_c - 1))
// = 0, so the solution is the textbook flash.  The feed's seven variables are
// fixed by the model; the other 19 are solved from the 19 equations.  From
// its start (60 C, 4 bar, half the feed in each phase, the vapour richer in
// the lights) Newton's method converges in four steps to a vapour fraction
// near 0.30.
#include "block/modellibrary.h"
#include "flashunit.h"

namespace {

class Flash final : public UnitsModel {
 public:
  Flash() : UnitsModel(kFeedTemperature, kFeedPressure), unit_(*this, feed) { Add(unit_); }

 private:
  FlashUnit unit_;
};

}  // namespace

VELT_MODEL_COMPATIBILITY(6)
VELT_MODEL_MARKER()
VELT_MODEL_FACTORY(Flash)
