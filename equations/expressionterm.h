// What an expression tree needs from a variable or parameter of the model it
// belongs to.  Terms point at such objects without owning them.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

class KR_Value;

class VELTEXP_CLASS ExpressionTerm {
 public:
  virtual ~ExpressionTerm();

  // The current value record (the equation-oriented one while that form is
  // served); its type code types the term.
  virtual const TQValue& CurrentValue() const = 0;
  // The current value as an integer and as a double.
  virtual int CurrentInteger() const { return CurrentValue().Integer(); }
  virtual double CurrentReal() const { return CurrentValue().Real(); }
  // The record whose Real() and Integer() CurrentReal and CurrentInteger
  // answer, for readers that keep its address to read it directly; null
  // when the term reads no such record.  The address holds while
  // KR_VarParamProp::RecordGeneration() and the EO-access flag stay as they
  // were when it was taken.
  virtual const KR_Value* CurrentRecord() const { return nullptr; }

  // A variable (as opposed to a parameter).
  virtual bool IsVariable() const { return false; }
  virtual bool IsSolverVariable() const { return false; }
  // Active in the current update context.
  virtual bool IsActive() const { return false; }
  // The 1-based position among the active variables of the current context;
  // 0 when the variable has none.
  virtual int ActiveVarNumber() const { return 0; }
  virtual int CurrSpec() const { return TQValue::kSpecFixed; }
  virtual bool IsState() const { return false; }
  // The time derivative of a state variable, null otherwise.
  virtual ExpressionTerm* DerivativeVariable() const { return nullptr; }

  // What the term stands for: terms that different owners made for one
  // model object answer the same, so a request naming the object by one
  // owner's term finds the others' occurrences.  The base answers the term.
  virtual const void* Identity() const { return this; }

  // Appends the object's full name in the modelling language's notation.
  virtual void AppendFullName(std::string& out) const = 0;
  // Assigns a trial value from the solver at the given precedence word;
  // answers whether the value was taken.
  virtual bool AssignTrialValue(double value, uint32_t precedenceWord);
};
