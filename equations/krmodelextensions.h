// The interfaces through which a model library of compatibility 5 and up
// sends its equations as expression trees and the equation system reads
// them back: KR_ModelExtensions (builder and evaluation), KR_ModelDiscontinuity
// (the conditional trees of a model) and KR_ModelExtensions2 (evaluation at
// a given point).  Operations are declared in the order model libraries
// call them through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equations/eop.h"
#include "foundation/krsetvalue.h"
#include "foundation/krvalue.h"
#include "foundation/veltexp_api.h"

class ExpressTree;
class KR_PortType;
class KR_ProcedureType;
class KR_VarParam;
class KR_Variable;

class VELTEXP_CLASS KR_ModelExtensions {
 public:
  // 5: the equations come as expression trees.
  virtual int Compatibility();
  virtual void ResetExpressions() = 0;
  virtual void AddOp(EOp op, int eq) = 0;
  virtual void AddTerm(KR_SetValue& set, int eq) = 0;
  virtual void AddTerm(KR_IntSetValue& set, int eq) = 0;
  virtual void AddTerm(KR_StrSetValue& set, int eq) = 0;
  virtual void AddTerm(KR_SpecType spec, int eq) = 0;
  virtual void AddTerm(const char* text, int eq) = 0;
  virtual void AddTerm(double value, int eq) = 0;
  virtual void AddTerm(int value, int eq) = 0;
  virtual void AddTerm(KR_VarParam& object, int64_t*& rows, int64_t*& cols, int eq) = 0;
  virtual void AddTerm(KR_IntegerSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) = 0;
  virtual void AddTerm(KR_StringSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) = 0;
  virtual void AddCondExpress(int eq, const char* name, int level) = 0;
  virtual void EndCondExpress(int eqEnd) = 0;
  virtual bool Linearity(int* eqnLinear, int nEqns, int* nzLinear, int nNz) = 0;
  // flags 1 residuals, 2 derivatives (into the raw values); row 0 for every
  // row, else the one row (from 1).
  virtual bool Evaluate(double* residuals, double* raw, int flags, int row) = 0;
  // Gathers the trees of the type and of everything it contains into
  // all[equation base ...] (all holds allCount entries) and their condition
  // trees into conditions.  False when a type's trees could not be used
  // (a failed builder, or more trees than all holds).
  virtual bool ConcatLists(ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions) = 0;
  virtual void AddProcExpression(KR_ProcedureType* procedure, int output, int eq, const char* name) = 0;
  // The variables of one equation group; null when the type has none.
  virtual const std::vector<KR_Variable*>* GroupVars(int group) = 0;
  virtual bool ActivityPattern(int row, bool mapStates, bool flag, int n, KR_Variable** vars, uint8_t* pattern) = 0;
  // The Jacobian into compact positions out[0..size) from n raw entries;
  // 0, or -1 when the derivatives failed.
  virtual int JacEx(double* out, int size, int n, int row) = 0;

 protected:
  virtual ~KR_ModelExtensions();
};

class VELTEXP_CLASS KR_ModelDiscontinuity {
 public:
  virtual bool HasDiscontinuity() = 0;
  virtual void EventReset() = 0;
  virtual bool Changed() = 0;
  virtual bool Tripped() = 0;

 protected:
  virtual ~KR_ModelDiscontinuity();
};

class VELTEXP_CLASS KR_ModelExtensions2 {
 public:
  virtual bool Evaluate2(double* x, double* residuals, double* raw, int flags, int row) = 0;
  virtual int JacEx2(double* x, double* out, int size, int n, int row) = 0;

 protected:
  virtual ~KR_ModelExtensions2();
};

// Declared for model libraries; nothing in this library implements them.
// The model loader calls Create on a new model that implements it.
class VELTEXP_CLASS KR_DynamicExtensions {
 public:
  virtual int Create(const char* create, const char* configuration) = 0;
  virtual int Configure(const char* configuration) = 0;
  virtual int Describe(char* buffer, int size) = 0;

 protected:
  virtual ~KR_DynamicExtensions();
};

class VELTEXP_CLASS KR_DynamicProcExtensions {
 public:
  virtual int Operation1() = 0;
  virtual int Operation2() = 0;
  virtual int Operation3() = 0;
  virtual int Operation4() = 0;
  virtual int Operation5() = 0;
  virtual int Operation6() = 0;
  virtual int Operation7() = 0;
  virtual int Operation8() = 0;
  virtual int Operation9() = 0;
  virtual int Operation10() = 0;
  virtual int Operation11() = 0;
  virtual int Operation12() = 0;
  virtual int Operation13() = 0;
  virtual int Operation14() = 0;

 protected:
  virtual ~KR_DynamicProcExtensions();
};

// The notifier a port holds for the host port that shows it (implemented by
// the block adapter).  Port and notifier are linked both ways: a port that
// goes releases its notifiers, and a notifier that goes first is forgotten
// by every port still holding it.
class VELTEXP_CLASS KR_AdapterNotify {
 public:
  virtual void Release(bool flag) = 0;
  virtual void Connect(KR_PtrVectorObject* object, bool flag) = 0;
  virtual bool ConfirmConnect(KR_PtrVectorObject* port, const char* stream) = 0;
  virtual void DisableNotify(const char* stream, bool which) = 0;
  // True when notifications are on again.
  virtual bool EnableNotify() = 0;

 protected:
  KR_AdapterNotify() = default;
  // A copy holds no port: ports register exactly the notifier they were given.
  KR_AdapterNotify(const KR_AdapterNotify&) {}
  KR_AdapterNotify& operator=(const KR_AdapterNotify&) { return *this; }
  virtual ~KR_AdapterNotify();

 private:
  friend class KR_PortType;
  struct Registration {
    KR_PortType* port;
    bool which;
  };
  std::vector<Registration> m_registrations;
};
