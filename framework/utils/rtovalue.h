// Host values: the framework's tagged value records that attributes are read
// into and assigned from.
#pragma once

#include <string>
#include <vector>

// Kind codes the block asks for.
enum : int {
  VALUE_EMPTY = 0,
  VALUE_NUMBER = 1,
  VALUE_STRING = 2,
  VALUE_IDENTIFIER = 3,
  VALUE_LOGICAL = 6,
  VALUE_LIST = 8,
  VALUE_RANGE = 9,
  VALUE_ENUM = 10,
  VALUE_GLOB = 12,  // a pointer the receiver takes over (an automation object)
};

// A number holds an integer and a real; `isInt` says which one is meant.
struct rto_number_t {
  int ival = 0;
  double rval = 0.0;
  int code = 0;
  bool isInt = false;
};

struct value_t {
  int kind = VALUE_EMPTY;
  rto_number_t number;
  std::string text;  // string and identifier kinds
  bool logical = false;
  // A list's items; an enumeration's choices (texts), `text` holding the
  // chosen one.  A list also keeps its printed form in `text`, so that a
  // reader that knows only texts still sees it.
  std::vector<value_t> items;
  int lo = 0, hi = 0;  // a range
  void* glob = nullptr;
};

value_t* value_create();
void value_destroy(value_t* v);
void value_empty(value_t* v);
int value_inq_kind(const value_t* v);
bool value_is_empty(const value_t* v);

void value_set_int(value_t* v, int i, int code = 0);
void value_set_real(value_t* v, double r, int code = 0);
void value_set_string(value_t* v, const char* text);
void value_set_identifier(value_t* v, const char* text);
void value_set_logical(value_t* v, bool b);
void value_copy(value_t* to, const value_t* from);

// Converts in place to `kind`; false (and the value unchanged) when it cannot.
// Strings and identifiers convert both ways, integers and reals both ways
// within a number; a logical converts only from a logical.
bool value_coerce(value_t* v, int kind);

// The number as a double (an integer converted), or as an integer (a real
// truncated toward zero and clamped to the int range, NaN giving 0).
double value_inq_real(const value_t* v);
int value_inq_int(const value_t* v);
const char* value_inq_text(const value_t* v);
bool value_inq_logical(const value_t* v);

// The value as the framework prints it in messages (C locale).
std::string value_print(const value_t* v);
bool value_equal(const value_t* a, const value_t* b);

// The host-facing forms that attributes answer.  `quantity` and `unit`
// travel in the number's code (quantity * 1000 + unit) so that a real keeps
// the unit it is expressed in.
void value_assign_int(value_t* v, int i);
void value_assign_double(value_t* v, double x, int quantity, int unit);
void value_assign_glob(value_t* v, void* pointer);
void value_assign_range(value_t* v, int lo, int hi);
// A list of the given items (copied), in order.
void value_assign_list(value_t* v, const std::vector<value_t>& items);
// An enumeration over the choices, none chosen yet.
void value_assign_enum(value_t* v, const std::vector<std::string>& choices);
// Chooses the choice equal (without case) to text; false when none is.
bool value_enum_setvalue_asString(value_t* v, const char* text);
int value_number_quantity(const value_t* v);
int value_number_unit(const value_t* v);

// Whether a value can be stored and assigned back: it holds something.
bool value_okay(const value_t* v);
