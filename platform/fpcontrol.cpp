/*
 * Maps control-word and status-word bits to <cfenv> exception sets and back, with one table
 * serving both directions. The state itself is the calling thread's floating-point environment, so
 * a change made on one thread is not seen by others already running.
 */
#include "platform/fpcontrol.h"

#include <cfenv>

namespace {

struct BitPair {
  unsigned int word;
  int fenv;
};

// The five exceptions <cfenv> knows, in both encodings.
constexpr BitPair kExceptionBits[] = {
    {_EM_INEXACT, FE_INEXACT},     {_EM_UNDERFLOW, FE_UNDERFLOW}, {_EM_OVERFLOW, FE_OVERFLOW},
    {_EM_ZERODIVIDE, FE_DIVBYZERO}, {_EM_INVALID, FE_INVALID},
};

unsigned int ToWord(int fenvBits) {
  unsigned int word = 0;
  for (const BitPair& b : kExceptionBits)
    if (fenvBits & b.fenv) word |= b.word;
  return word;
}

int ToFenv(unsigned int word) {
  int bits = 0;
  for (const BitPair& b : kExceptionBits)
    if (word & b.word) bits |= b.fenv;
  return bits;
}

// With division by zero and invalid trapping, 0x18 is taken out of 0x8001F and the result is
// 0x80007.
unsigned int CurrentControlWord() {
  // A trapping exception has its mask bit clear.
  return (_MCW_EM & ~ToWord(fegetexcept())) | _EM_DENORMAL;
}

constexpr int kInvalidArgument = 22;

}  // namespace

unsigned int _statusfp() { return ToWord(std::fetestexcept(FE_ALL_EXCEPT)); }

unsigned int _clearfp() {
  // Read before the clear, which would otherwise lose the flags to be answered.
  const unsigned int status = _statusfp();
  std::feclearexcept(FE_ALL_EXCEPT);
  return status;
}

unsigned int _controlfp(unsigned int newValue, unsigned int mask) {
  // The denormal bit is dropped because no <cfenv> exception corresponds to it. For newValue 0x01
  // and mask 0x11, inexact is masked, invalid starts to trap, and the other three stay as they
  // were.
  mask &= _MCW_EM & ~_EM_DENORMAL;
  if (mask != 0) {
    const int selected = ToFenv(mask);
    const int masked = ToFenv(newValue & mask);
    fedisableexcept(masked);
    feenableexcept(selected & ~masked);
  }
  return CurrentControlWord();
}

int _controlfp_s(unsigned int* current, unsigned int newValue, unsigned int mask) {
  // The denormal bit belongs to _MCW_EM, so asking for it is accepted here and then has no effect
  // in _controlfp.
  if ((mask & ~_MCW_EM) != 0) {
    if (current != nullptr) *current = CurrentControlWord();
    return kInvalidArgument;
  }
  const unsigned int word = _controlfp(newValue, mask);
  if (current != nullptr) *current = word;
  return 0;
}
