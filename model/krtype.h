// KR_Type: the base of every named model type (containers, arrays,
// variables, parameters): description, direction, export flags, the update
// state events and the equation-system slots.
#pragma once

#include <cstdint>

#include "foundation/krsmallvalues.h"
#include "model/krvarparamprop.h"

class KR_EquationType;
class KR_Type;

namespace velt {

// Called by AddProperty for a node that is a global-structure reference, so
// that the equations layer makes it a dummy until it is resolved.
using GlobalStructureReferenceHook = void (*)(KR_Type* reference);
VELTEXP_API void SetGlobalStructureReferenceHook(GlobalStructureReferenceHook hook);

}  // namespace velt

class VELTEXP_CLASS KR_Type : public KR_VarParamProp {
 public:
  KR_Type() = default;
  KR_Type(const KR_Type& other) = default;
  KR_Type& operator=(const KR_Type& other) = default;
  ~KR_Type() override;

  // A non-empty text is kept by pointer; null or empty gives the class's
  // default description.
  void SetDescription(const char* text) override;
  // The description, or "No description" while none is set.
  const char* KR_DESCRIPTIONValue() const override;
  // The node itself.
  KR_Containable* OwnerVarParam() override;
  bool HasValue() const override;
  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;

  virtual void RemoveFromDependencySystem();
  virtual int GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                                     KR_Variable** vars, int& nVars);
  virtual void SetDims();
  virtual void SetDirection(KR_Direction direction);
  virtual KR_Direction Direction();
  virtual bool IsToBeExported() const;
  virtual KR_Type* UnsetIsToBeExported();
  virtual KR_Type* HostPortType(KR_HostPortType kind);
  // Turns a state event into bits of the update flag word; answers the word.
  virtual int UpdateStatus(int event, bool queue);
  virtual const char* KR_DefaultDESCRIPTION() const;
  virtual bool ContainerDerivesFrom(const char* typeText);
  virtual int PortCount(bool nested) const;
  virtual KR_Type* GetPort(int& index, bool nested);
  virtual int JacPattern(int64_t*& rows, int64_t*& columns, KR_EquationType** equations);
  virtual int Jacobian(double* values, int offset, int count);
  virtual int Residuals(double* values, int offset, int count);
  virtual void Reset(const KR_IncrementalUpdate* context);
  virtual void CountEqnsAndNZs(int& equations, int& nonZeros);
  virtual int Dimensions() const;
  virtual void MaxGroupNo(int& group);

  // Puts the node into a container (name, parent, description, direction,
  // then the container's AddPropertyToContainer).  Answers the node.
  KR_Type* AddProperty(KR_Containable* container, const char* name, const char* description,
                       KR_Direction direction, bool copyName);
  // The same, then a "USEUOMOF" reference for a real variable.
  KR_Type* AddProperty(KR_Containable* container, const char* name, const char* description,
                       const char* unitReference, KR_Direction direction, bool copyName);
  // Takes the place of old in old's container.  Answers the node.
  KR_Type* ReplaceProperty(KR_Type* old);
  const KR_Description& DESCRIPTION() const { return m_description; }

  bool CanBeInlet() { return (Direction() & KR_DirectionInlet) != 0; }
  bool CanBeOutlet() { return (Direction() & KR_DirectionOutlet) != 0; }
  bool IsAnyDirection() { return (Direction() & KR_DirectionAny) == KR_DirectionAny; }
  bool IsInlet() {
    const int d = Direction();
    return (d & KR_DirectionInlet) != 0 && (d & KR_DirectionOutlet) == 0;
  }

  static const char* KR_ContainerId() { return "KR_Type"; }

  // The one object every "DESCRIPTION" lookup answers, re-targeted at the
  // node asked.
  static KR_ReadOnlyDescriptionVarParamProp DescriptionProperty;
  // Re-targets DescriptionProperty at node and answers it.
  static KR_ReadOnlyDescriptionVarParamProp* DescriptionOf(KR_Type* node);

 private:
  KR_Description m_description;
};
