// The floating-point control and status words under the names and bit
// values the library's evaluation code expects, over <cfenv>.
//
// Control word: a set exception bit means the exception is masked (it only
// raises its sticky flag); a clear bit means it traps (SIGFPE).  Status
// word: the sticky flags raised since they were last cleared.  Denormal
// operands can be neither trapped nor observed through <cfenv>: the denormal
// bit always reads as masked in the control word and as clear in the status.
#pragma once

#include <cstdint>

inline constexpr unsigned int _EM_INEXACT = 0x00000001;
inline constexpr unsigned int _EM_UNDERFLOW = 0x00000002;
inline constexpr unsigned int _EM_OVERFLOW = 0x00000004;
inline constexpr unsigned int _EM_ZERODIVIDE = 0x00000008;
inline constexpr unsigned int _EM_INVALID = 0x00000010;
inline constexpr unsigned int _EM_DENORMAL = 0x00080000;
inline constexpr unsigned int _MCW_EM = 0x0008001F;

inline constexpr unsigned int _SW_INEXACT = 0x00000001;
inline constexpr unsigned int _SW_UNDERFLOW = 0x00000002;
inline constexpr unsigned int _SW_OVERFLOW = 0x00000004;
inline constexpr unsigned int _SW_ZERODIVIDE = 0x00000008;
inline constexpr unsigned int _SW_INVALID = 0x00000010;
inline constexpr unsigned int _SW_DENORMAL = 0x00080000;

// Overflow, division by zero or an invalid operation: the faults that turn
// a residual into NaN.
inline constexpr unsigned int kFloatingPointFaults = _SW_OVERFLOW | _SW_ZERODIVIDE | _SW_INVALID;

// The status word, then every sticky flag cleared.
unsigned int _clearfp();
// The status word.
unsigned int _statusfp();
// Sets the control-word bits selected by mask (only the exception masks,
// _MCW_EM, can be set) to those of newValue; answers the new control word.
// A mask of 0 reads the control word.
unsigned int _controlfp(unsigned int newValue, unsigned int mask);
// The same, storing the new control word in *current when it is not null;
// answers 0, or 22 (invalid argument) when mask asks for bits other than the
// exception masks, in which case nothing changes.
int _controlfp_s(unsigned int* current, unsigned int newValue, unsigned int mask);
