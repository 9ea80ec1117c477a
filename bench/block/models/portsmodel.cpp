// A model library for the port benchmarks: PORTS inlet mole-fraction ports,
// each with F, T, P, H, V and "Z" over component list CL (the host's list
// "B1.CL1").
#include "block/modellibrary.h"
#include "equations/krmodeltype.h"
#include "model/krcomponentlist.h"
#include "model/krmatrix.h"
#include "model/krvariable.h"

#include <string>
#include <vector>

#ifndef PORTS
// Can be set on the compiler's command line. The port benchmark refuses a block that does not have
// 20 ports, so change the two together.
#define PORTS 20
#endif

namespace {

class Fractions final : public KR_BASE_S {
 public:
  // Supplies the elements of Z, so that each mole fraction is a real variable.
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
};

class MaterialPort final : public KR_PortTypeEx {
 public:
  explicit MaterialPort(KR_Set& components) {
    for (const char* name : {"F", "T", "P", "H", "V"}) {
      auto* v = new KR_REALVARIABLE(true);
      v->AddProperty(this, name, nullptr, KR_DirectionNone, true);
      scalars.push_back(v);
    }
    z.AddProperty(this, "Z", nullptr, KR_DirectionNone, true);
    // Z gets one element per component: with 50 components, 50 fractions beside the five scalars.
    z.SetDim(components);
  }
  // The scalars were made with new and are freed here; z is a member and goes by itself
  // afterwards.
  ~MaterialPort() override {
    for (KR_REALVARIABLE* v : scalars) v->Destroy();
  }
  std::vector<KR_REALVARIABLE*> scalars;
  Fractions z;
};

class PortsModel final : public KR_ModelTypeEx {
 public:
  PortsModel() {
    cl.AddProperty(this, "CL", nullptr, KR_DirectionNone, true);
    KR_Value list("CL1", 0u);
    list.SetWord(0xBE000000u);
    // The list has its value before any port is built, since each port dimensions its Z over it.
    cl.Assign(&list);
    for (int i = 1; i <= PORTS; ++i) {
      auto* port = new MaterialPort(cl);
      port->AddProperty(this, ("P" + std::to_string(i)).c_str(), nullptr, KR_DirectionInlet, true);
      port->HostPortType(KR_HostPortMoleFraction);
      ports.push_back(port);
    }
  }
  ~PortsModel() override {
    // Runs before the members are destroyed, so cl still exists while the ports that use it go.
    for (MaterialPort* p : ports) p->Destroy();
  }
  KR_COMPONENTLISTNAME cl;
  std::vector<MaterialPort*> ports;
};

}  // namespace

VELT_MODEL_COMPATIBILITY(5)
VELT_MODEL_MARKER()
VELT_MODEL_EXPORT KR_ModelType* Factory() { return velt::modellib::NewModel<PortsModel>(); }
