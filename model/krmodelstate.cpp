/*
 * Holds the diagnostic level in a function-local static and puts the model side's process-wide
 * statics back to fixed values for tests. The level is handed out by reference, so the scope
 * class, the reset and the string parameter's ClipValue work on the same integer.
 */
#include "model/krmodelstate.h"

#include "foundation/krvalue.h"
#include "model/krcontainable.h"
#include "model/krcontainer.h"
#include "model/kractivity.h"
#include "model/krdeferreddestroy.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"
#include "model/krvariable.h"
#include "model/krvarparamprop.h"

namespace velt {

int& ModelDiagLevel() {
  static int level = 5;
  return level;
}

void ResetModelStateForTests() {
  // Must stay equal to the initialiser in ModelDiagLevel.
  ModelDiagLevel() = 5;
  KR_Containable::g_bForceNameToReturnQualifiedName = false;
  KR_VarParamProp::m_pCurrentDependent = nullptr;
  KR_VarParamProp::m_iAlwaysNotifyAssignmentDependents = 0;
  KR_IncrementalUpdate::ResetProcessStateForTests();
  KR_Matrix::st_resolveMissingProperties = false;
  KR_Variable::m_Time = 0.0;
  InsideExportedPort() = false;
  KR_AssignmentPrecedence::m_iEOAccess = 0;
  KR_Type::DescriptionProperty.SetParent(nullptr, false);
  KR_Type::DescriptionProperty.ResetValue("");
  ResetDeferredDestructionForTests();
  ResetActivityWalkForTests();
}

}  // namespace velt
