// The equation system's walks over a model tree: counting rows and
// non-zeros, the highest group, residuals and Jacobian values of the
// compiled path, the raw pattern, and the Jacobian map of a model.
//
// Each function is the body of the KR_ModelType operation of the same name
// (the model types forward to them; a model library's override calls the
// base and then adds its own rows).  Children are visited in order: a
// contained model through its virtual operation, anything else that has
// contents (a plain container, an array, whose null elements are skipped)
// by walking those contents.  Index conventions: equations/indexconventions.h.
#pragma once

#include <cstdint>

#include "foundation/veltexp_api.h"

class KR_Containable;
class KR_EquationType;
class KR_ModelType;

namespace velt::eqsys {

// The answer of a walk, count or map over a model in which a builder
// refused a call of the model library: its trees are not to be used.
inline constexpr int kEquationsRefused = -1;
// Whether the builder of model or of a model below it has refused a call.
VELTEXP_API bool EquationsRefused(KR_ModelType& model);

// Children first, then the model's equation base and non-zero base are set
// to the running counts, its own counts added, and its conditional
// non-zero array rebuilt (none without conditional equations).  Answers
// 0, or kEquationsRefused (the counts still made) when a builder of the
// model or below has refused a call since its last reset.
VELTEXP_API int CountEqnsAndNZs(KR_ModelType& model, int& equations, int& nonZeros);
// Raises group to the model's highest group, then walks the children.
VELTEXP_API void MaxGroupNo(KR_ModelType& model, int& group);
// Frees the group table and empties the range, frees the conditional
// array and zeroes the counts; answers 0.
VELTEXP_API int SetUpEquations(KR_ModelType& model);

// The running value goes through the children while it is not negative;
// the model is then the last one walked (connection rows read it).  A
// model or child whose builder refused a call answers kEquationsRefused.
VELTEXP_API int Residuals(KR_ModelType& model, double* residuals, int n, int row);
VELTEXP_API int Jacobian(KR_ModelType& model, double* values, int n, int row);
// Destroys the connections, zeroes the counters, rebuilds the group table,
// walks the children and sets the local equation base; answers 0, or the
// first negative answer of a child (kEquationsRefused for a child whose
// builder refused a call in its pattern pass).
VELTEXP_API int JacPattern(KR_ModelType& model, int64_t*& rows, int64_t*& columns, KR_EquationType** equations);

// The raw pattern of n entries for the current equation context, written
// by the model's JacPattern into arrays that bound every write; a negative
// JacPattern answer is returned, and kEquationsRefused when a builder of
// the model or below refused a call.
VELTEXP_API int JacMap(KR_ModelType& model, KR_EquationType** equations, int n);
// The compact map of the first n raw entries; answers the positions used.
VELTEXP_API int JacMapCompact(KR_ModelType& model, int n);
// Raw values through the model's Jacobian, then out[0..size) rewritten
// from them; the Jacobian's answer (0 when not called).
VELTEXP_API int Jac(KR_ModelType& model, double* out, int size, int n, int row);
// The compact pattern: each mapped raw entry's row and column at its
// position (rows and columns hold size entries).
VELTEXP_API void JacPatt(KR_ModelType& model, int64_t* rows, int64_t* columns, int size);

// The non-zero log a model library may keep while it lists its pattern,
// switched by KR_ModelType::m_iDebugNZs: 0 off, 1 on with no file open, 2
// writing.  The file is kNonZeroLog in the current directory.
inline constexpr const char* kNonZeroLog = "nzlog.txt";
// One line for the non-zero of object (null: a set iterator) in model.
VELTEXP_API void DebugAddNonZero(KR_ModelType& model, const KR_Containable* object);
VELTEXP_API void DebugAddNonZero_StartJacPattern();
// Closes an open log and leaves the log on (1); does nothing otherwise.
VELTEXP_API void EndDebugAddNonZero();

// The model whose Residuals or Jacobian walk ran last; null once it went.
VELTEXP_API KR_ModelType* LastModelWalked() noexcept;
// A model that goes is forgotten by the walk and the non-zero log, so that
// neither reads it nor takes a new model at its address for it.
VELTEXP_API void ForgetModel(const KR_ModelType* model) noexcept;
VELTEXP_API void ResetProcessStateForTests() noexcept;

}  // namespace velt::eqsys
