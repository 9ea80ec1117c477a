// The equations that model-level connections give: one row per matched
// pair of variables, end one minus end two.
//
// A connection's rows are named after the connection, the pair's number
// and the row's index; on an extended model type each row is an expression
// tree (Sub end-one end-two) sent through the builder, otherwise two raw
// pattern entries.  Residuals and Jacobian values are written at a running
// 0-based offset, as the compiled path writes them.  A connection whose
// second end lies in a generic stream continues with the model's next
// connection when that one has the same tag and starts in the same stream
// (the inlet and outlet halves of a stream give consecutive rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/veltexp_api.h"

class KR_Connection;
class KR_Containable;
class KR_Container;
class KR_ModelType;

namespace velt::connections {

// The descriptions that mark a control port and a generic stream, newest
// first; a type matches when ContainerDerivesFrom accepts one of them.
VELTEXP_API bool IsControlPort(KR_Containable& node);
VELTEXP_API bool IsGenericStream(KR_Containable* node);

// The connections of stream between the ends a and b (either may be the
// empty container), tagged group, newly made, in order: the inlet end is
// decided by the ends' directions; a multiport end is replaced by its
// connection port for the stream's local name (an end without one is
// absent); through a generic stream each end is connected to the stream's
// first port of the opposite direction that is not a control port;
// otherwise the two ends are connected directly.  The model's group range
// is widened with group unless widenGroups is false (connections made
// while assignments run carry no group).  The caller owns the connections.
VELTEXP_API std::vector<KR_Connection*> MakeStreamConnections(KR_ModelType& model, KR_Container& stream,
                                                              KR_Container& a, KR_Container& b, int group,
                                                              bool widenGroups = true);
// The stream's local name: its full name when that is "UNNAMED", else the
// text after the last dot.
VELTEXP_API std::string StreamLocalName(KR_Containable& stream);

// A model's connections in order and the cursor of the next one.
struct ConnectionList {
  const std::vector<KR_Connection*>& connections;
  int& counter;
};

// Adds the connection's rows to the model from index on (index advances
// by one a pair).  False when the model refused a row or a pattern entry.
VELTEXP_API bool AddEquations(KR_Connection& connection, KR_ModelType& model, int64_t*& rows, int64_t*& columns,
                              int& index, const char* name);

// The same, then the rows of each following connection of next that
// continues the stream (next's counter advances past them).
VELTEXP_API bool AddEquations(KR_Connection& first, KR_ModelType& model, int64_t*& rows, int64_t*& columns,
                              int& index, const char* name, ConnectionList* next);
// The rows of one connection's pairs only.
VELTEXP_API bool AddPairEquations(KR_Connection& connection, KR_ModelType& model, int64_t*& rows, int64_t*& columns,
                                  int& index, const char* name);

// r[row] for each pair (row advances), then the stream continuation
// through next.  Writes past size are refused: false, row unchanged after
// the last pair that fitted.
VELTEXP_API bool Residuals(KR_Connection& connection, int& row, double* r, size_t size, ConnectionList* next);
// Two values a pair, 1 then -1, with the same continuation.
VELTEXP_API bool Jacobian(KR_Connection& connection, int& k, double* values, size_t size, ConnectionList* next);

}  // namespace velt::connections
