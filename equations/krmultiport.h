// Ports as the host sees them: the lookup of the variables a port must
// offer before it is exposed to the host.
#pragma once

#include <cstdint>

#include "equations/krmodeltype.h"
#include "foundation/veltexp_api.h"
#include "model/krparameter.h"
#include "model/krset.h"

class KR_Containable;
class KR_IncrementalUpdate;

// A port that takes any number of streams, one connection port per
// stream (made by the model library's CreateConnectionPort), with the
// streams it is connected to in CONNECTIONSET.
class VELTEXP_CLASS KR_MULTIPORT_BaseType : public KR_PortType {
 public:
  KR_MULTIPORT_BaseType();
  ~KR_MULTIPORT_BaseType() override;

  bool IsAMultiport() const override;
  const char* KR_DefaultDESCRIPTION() const override;
  // True only for the multiport's own type text, ignoring case.
  bool ContainerDerivesFrom(const char* typeText) override;
  // Makes and confirms the connection port of stream (for a mixed port the
  // port of stream + "MIXED"); false without notifier number which.
  bool Connect(const char* stream, bool which) override;
  // Takes stream out of CONNECTIONSET (a mixed port disconnects its ports
  // and empties the set) and answers whether the set changed; false
  // without notifier number which.
  bool Disconnect(const char* stream, bool which) override;
  // Merges {stream} into CONNECTIONSET at the precedence made of level,
  // l2 and l3.
  void AddInternalConnectionStream(const char* stream, int level, int l2, int l3);

  static const char* KR_ContainerId() { return "Multiport exported from VELT"; }
  // Names are cut to this many characters (with the terminator).
  static constexpr size_t kNameBuffer = 100;

  KR_INTEGERPARAMETER MIN_CONNECTIONS;
  KR_INTEGERPARAMETER MAX_CONNECTIONS;
  KR_STRINGSET CONNECTIONSET;
};

namespace velt {

// The precedence word of (level, l2, l3): level in bits 23-29, l2 in bits
// 16-22, l3 in bits 0-15; the equation-oriented and user bits stay clear.
constexpr uint32_t PrecedenceWord(int level, int l2, int l3) noexcept {
  return ((static_cast<uint32_t>(level) & 0x7Fu) << 23) | ((static_cast<uint32_t>(l2) & 0x7Fu) << 16) |
         (static_cast<uint32_t>(l3) & 0xFFFFu);
}

// The variable (or array of variables) varName of port, when it can be
// exposed: a solver variable active in context (or any, when context has
// global data), or with mustBeArray an array of such variables; each
// counted variable adds 1 to count.  An empty array is answered unless
// rejectEmpty.  Otherwise prints why the port cannot be exposed as its
// host kind, with the kind it falls back to, and answers null.
VELTEXP_API KR_Containable* FindRequiredPortVariable(KR_PortType& port, const KR_IncrementalUpdate* context,
                                                     const char* portName, const char* varName, int& count,
                                                     bool mustBeArray, bool rejectEmpty);

}  // namespace velt
