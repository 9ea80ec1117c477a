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

constexpr velt::modellib::PublishedScript kFlashScripts[] = {
    {L"PRESOLVE",
     L"' The feed composition is scaled to sum to 1 before each solve.\n"
     L"Dim total\n"
     L"total = FEED.Z_C3.Value + FEED.Z_NC4.Value + FEED.Z_NC5.Value + FEED.Z_NC6.Value\n"
     L"If total > 0 And Abs(total - 1) > 1E-12 Then\n"
     L"  FEED.Z_C3.Value = FEED.Z_C3.Value / total\n"
     L"  FEED.Z_NC4.Value = FEED.Z_NC4.Value / total\n"
     L"  FEED.Z_NC5.Value = FEED.Z_NC5.Value / total\n"
     L"  FEED.Z_NC6.Value = FEED.Z_NC6.Value / total\n"
     L"End If\n"},
    {L"SETFEED",
     L"' Design specification: a vapour product of 40 kmol/hr.\n"
     L"Const VaporTarget = 40\n"
     L"If VFRAC.Value > 0 Then\n"
     L"  FEED.F.Value = VaporTarget / VFRAC.Value\n"
     L"  MsgBox \"Feed set to \" & Round(FEED.F.Value, 2) & \" kmol/hr for \" & VaporTarget & \" kmol/hr of vapour\"\n"
     L"Else\n"
     L"  MsgBox \"No vapour at the last solve: the feed is left as it is\"\n"
     L"End If\n"},
    {L"REPORTVFRAC",
     L"MsgBox \"Vapour fraction \" & Round(VFRAC.Value, 4) & \": vapour \" & Round(VAPOR.F.Value, 2) & _\n"
     L"       \" kmol/hr, liquid \" & Round(LIQUID.F.Value, 2) & \" kmol/hr\"\n"},
    {L"EBSOLVE", L"PRINT design specification and report\nMETHOD SETFEED\nMETHOD REPORTVFRAC\n"},
};

class Flash final : public UnitsModel {
 public:
  Flash() : UnitsModel(kFeedTemperature, kFeedPressure), unit_(*this, feed) { Add(unit_); }

  // Index 0: the text of the named script; 1, 2, ...: the names in order.
  const wchar_t* Script(const wchar_t* name, int index) override {
    return velt::modellib::FindPublishedScript(kFlashScripts, name, index);
  }

 private:
  FlashUnit unit_;
};

}  // namespace

VELT_MODEL_COMPATIBILITY(6)
VELT_MODEL_MARKER()
VELT_MODEL_FACTORY(Flash)
