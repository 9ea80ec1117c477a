/*
 * Builds, converts, compares and prints tagged values. A setter replaces the whole record with a
 * fresh one and then fills the fields of its kind, so nothing of an earlier kind survives. Readers
 * test the kind first and answer a neutral 0, false or empty text when it does not fit. An
 * enumeration takes two steps: value_assign_enum supplies the choices, then
 * value_enum_setvalue_asString picks one of them.
 */
#include "framework/utils/rtovalue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "framework/utils/textcase.h"

value_t* value_create() { return new value_t(); }
// Only the record is deleted; a glob pointer it holds is not released here.
void value_destroy(value_t* v) { delete v; }

void value_empty(value_t* v) {
  if (v != nullptr) *v = value_t();
}

// Null counts as empty, which lets value_print and value_equal take null without a test of their
// own.
int value_inq_kind(const value_t* v) { return v == nullptr ? VALUE_EMPTY : v->kind; }
bool value_is_empty(const value_t* v) { return value_inq_kind(v) == VALUE_EMPTY; }

void value_set_int(value_t* v, int i, int code) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_NUMBER;
  v->number = {i, static_cast<double>(i), code, true};
}

void value_set_real(value_t* v, double r, int code) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_NUMBER;
  // The integer part stays 0 and isInt false directs value_inq_int to truncate the real instead.
  v->number = {0, r, code, false};
}

void value_set_string(value_t* v, const char* text) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_STRING;
  v->text = text != nullptr ? text : "";
}

void value_set_identifier(value_t* v, const char* text) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_IDENTIFIER;
  v->text = text != nullptr ? text : "";
}

void value_set_logical(value_t* v, bool b) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_LOGICAL;
  v->logical = b;
}

// List items are copied in depth, but a glob pointer is shared by both values afterwards.
void value_copy(value_t* to, const value_t* from) {
  if (to == nullptr) return;
  if (from == nullptr) {
    value_empty(to);
    return;
  }
  *to = *from;
}

bool value_coerce(value_t* v, int kind) {
  if (v == nullptr) return false;
  // A number asked for as a number succeeds here, integer or real, and is left as it is;
  // value_inq_int and value_inq_real convert on reading. The number and logical cases below are
  // thus reached only from another kind, and fail.
  if (v->kind == kind) return true;
  switch (kind) {
    case VALUE_STRING:
    case VALUE_IDENTIFIER:
      if (v->kind != VALUE_STRING && v->kind != VALUE_IDENTIFIER) return false;
      v->kind = kind;
      return true;
    case VALUE_NUMBER:
    case VALUE_LOGICAL:
    default:
      return false;
  }
}

double value_inq_real(const value_t* v) {
  if (v == nullptr || v->kind != VALUE_NUMBER) return 0.0;
  return v->number.isInt ? static_cast<double>(v->number.ival) : v->number.rval;
}

int value_inq_int(const value_t* v) {
  if (v == nullptr || v->kind != VALUE_NUMBER) return 0;
  if (v->number.isInt) return v->number.ival;
  const double r = std::trunc(v->number.rval);
  // NaN must go first because it passes neither limit test, and casting it to int is undefined.
  // The limits then catch what int cannot hold: 3e9 gives 2147483647, while -2.7 has already
  // become -2.
  if (std::isnan(r)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

// Lists, ranges and enumerations give empty text here even when their text field is filled;
// value_print returns that field.
const char* value_inq_text(const value_t* v) {
  if (v == nullptr || (v->kind != VALUE_STRING && v->kind != VALUE_IDENTIFIER)) return "";
  return v->text.c_str();
}

bool value_inq_logical(const value_t* v) { return v != nullptr && v->kind == VALUE_LOGICAL && v->logical; }

void value_assign_int(value_t* v, int i) { value_set_int(v, i, 0); }

void value_assign_double(value_t* v, double x, int quantity, int unit) {
  // Quantity 3 with unit 12 gives code 3012, which value_number_quantity and value_number_unit
  // split again. The unit must be 0..999 to survive this, and without a positive quantity it is
  // dropped.
  value_set_real(v, x, quantity > 0 ? quantity * 1000 + unit : 0);
}

void value_assign_glob(value_t* v, void* pointer) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_GLOB;
  v->glob = pointer;
}

void value_assign_range(value_t* v, int lo, int hi) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_RANGE;
  v->lo = lo;
  v->hi = hi;
  v->text = std::to_string(lo) + ":" + std::to_string(hi);
}

void value_assign_list(value_t* v, const std::vector<value_t>& items) {
  if (v == nullptr) return;
  // The list is built aside and moved in last, so items may be v's own item vector.
  value_t list;
  list.kind = VALUE_LIST;
  list.items = items;
  for (const value_t& item : items) {
    if (!list.text.empty()) list.text += ",";
    // Numbers have no text of their own and are printed; strings go in without quotes, so 1 and
    // "a" give 1,a.
    list.text += item.kind == VALUE_NUMBER ? value_print(&item) : item.text;
  }
  *v = std::move(list);
}

void value_assign_enum(value_t* v, const std::vector<std::string>& choices) {
  if (v == nullptr) return;
  *v = value_t();
  v->kind = VALUE_ENUM;
  for (const std::string& choice : choices) {
    value_t item;
    value_set_string(&item, choice.c_str());
    v->items.push_back(std::move(item));
  }
}

bool value_enum_setvalue_asString(value_t* v, const char* text) {
  if (v == nullptr || v->kind != VALUE_ENUM || text == nullptr) return false;
  for (const value_t& item : v->items)
    if (qarn::EqualIgnoringCase(item.text.c_str(), text)) {
      // The choice's own spelling is stored, not the caller's, so value_equal can compare exactly.
      // When nothing matches, the earlier choice stays.
      v->text = item.text;
      return true;
    }
  return false;
}

int value_number_quantity(const value_t* v) {
  return value_inq_kind(v) == VALUE_NUMBER && !v->number.isInt ? v->number.code / 1000 : 0;
}
int value_number_unit(const value_t* v) {
  return value_inq_kind(v) == VALUE_NUMBER && !v->number.isInt ? v->number.code % 1000 : 0;
}

std::string value_print(const value_t* v) {
  switch (value_inq_kind(v)) {
    case VALUE_LIST:
    case VALUE_RANGE:
    case VALUE_ENUM:
      return v->text;
    case VALUE_NUMBER: {
      // to_chars ignores the locale and gives the shortest digits that read back as the same
      // double. It writes no terminating null, so the string is cut at res.ptr.
      char buf[64];
      const auto res = v->number.isInt ? std::to_chars(buf, buf + sizeof buf, v->number.ival)
                                       : std::to_chars(buf, buf + sizeof buf, v->number.rval);
      return std::string(buf, res.ptr);
    }
    case VALUE_STRING:
      return "\"" + v->text + "\"";
    case VALUE_IDENTIFIER:
      return v->text;
    case VALUE_LOGICAL:
      return v->logical ? "TRUE" : "FALSE";
    default:
      return "<empty>";
  }
}

// Kinds must match, so a string never equals an identifier with the same text. Integer 2 equals
// real 2.0, and the code with its unit is not compared. Two empty or null values are equal.
bool value_equal(const value_t* a, const value_t* b) {
  const int ka = value_inq_kind(a);
  if (ka != value_inq_kind(b)) return false;
  switch (ka) {
    case VALUE_NUMBER:
      return value_inq_real(a) == value_inq_real(b);
    case VALUE_STRING:
    case VALUE_IDENTIFIER:
      return a->text == b->text;
    case VALUE_LOGICAL:
      return a->logical == b->logical;
    case VALUE_RANGE:
      return a->lo == b->lo && a->hi == b->hi;
    case VALUE_ENUM:
      // Only the chosen text counts; the sets of choices may differ.
      return a->text == b->text;
    case VALUE_LIST:
      // Equal lengths are needed before the loop indexes both lists; items are then compared in
      // order, nested lists included.
      if (a->items.size() != b->items.size()) return false;
      for (std::size_t i = 0; i < a->items.size(); ++i)
        if (!value_equal(&a->items[i], &b->items[i])) return false;
      return true;
    case VALUE_GLOB:
      return a->glob == b->glob;
    default:
      return true;
  }
}
