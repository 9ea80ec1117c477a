// The adapter's part in connecting model ports to host streams.
#include "block/orxveltexp.h"

void* ORXVELTExp::TransferPortStream(KR_PortType* port, ORXVELTPort* hostPort, bool connected) {
  PerformStructuralChange();
  DegreesOfFreedom();
  return nullptr;
}

bool ORXVELTExp::ConnectPortByName(KR_PortType* port, const char* stream) {
  PerformStructuralChange();
  DegreesOfFreedom();
  return false;
}
