// The syntax tree of a script text.  The parser builds it with names as
// written; the compiler (compiler.cpp) then resolves every name in place to
// a slot (a local of its procedure, a script-level name, a procedure, a
// built-in, a named item) or, where the language decides only at run time,
// to a dynamic reference that asks the global-member items first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "script/value.h"

namespace velt::script {

struct CompileError {
  int32_t number = 1002;
  std::wstring description;  // empty: the number's own text
  int line = 0;              // 0-based within the text
  int column = 0;
};

enum class ExprKind : uint8_t {
  // As parsed.
  Const, Name, Member, Unary, Binary, Paren,
  // Resolved names.
  Local, Global, Dynamic, Item, Proc, Builtin, ErrObject, Index,
};

enum class UnaryOp : uint8_t { Negate, Not };

struct Expr {
  ExprKind kind = ExprKind::Const;
  BinaryOp op = BinaryOp::Add;
  UnaryOp unary = UnaryOp::Negate;
  bool hasParens = false;   // Name/Member/Index: written with an argument list
  bool globalSlot = false;  // Dynamic: its fallback slot is script-level
  int32_t slot = -1;        // Local, Global, Dynamic fallback (-1: none), Item, Proc, Builtin
  int line = 0, column = 0;
  std::wstring name;        // Name, Member, Dynamic, ErrObject member
  Value constant;           // Const
  std::unique_ptr<Expr> object;  // Member: the object (null: the innermost With); Unary/Binary/Paren operand
  std::unique_ptr<Expr> right;   // Binary
  std::vector<std::unique_ptr<Expr>> args;
  int withSlot = -1;        // Member of a With: the local slot holding its object
  int32_t moduleSlot = -1;  // Dynamic in a procedure: the script-level implicit variable of that
                            // name, used instead of the local once the script has made it
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

enum class StmtKind : uint8_t {
  Assign, Set, Call, If, Select, For, ForEach, Do, Exit, With, OnErrorResumeNext, OnErrorGoto0, ReDim, Erase, Nop,
};

enum class ExitKind : uint8_t { Do, For, Sub, Function };
enum class LoopTest : uint8_t { None, WhileTop, UntilTop, WhileBottom, UntilBottom };

struct CaseTest {
  enum Kind : uint8_t { Equal, Range, Is } kind = Equal;
  BinaryOp op = BinaryOp::Eq;
  ExprPtr low, high;
};

struct CaseClause {
  bool isElse = false;
  std::vector<CaseTest> tests;
  Block body;
};

struct Dimension {
  std::wstring name;
  int line = 0, column = 0;
  bool isArray = false;
  std::vector<ExprPtr> bounds;  // empty for `Dim a()`
  int32_t slot = -1;
  bool global = false;
};

struct Stmt {
  StmtKind kind = StmtKind::Nop;
  int line = 0, column = 0;
  ExprPtr target;                 // Assign/Set/For/ForEach/Erase: the variable; Call: the call
  ExprPtr value;                  // Assign/Set: right side; For: start; ForEach/With/Select: the object
  ExprPtr limit, step;            // For
  std::vector<ExprPtr> conditions;  // If: one per branch; Do: the loop test
  std::vector<Block> blocks;        // If: one per condition, then Else; loops and With: one
  std::vector<CaseClause> cases;
  std::vector<Dimension> dims;      // ReDim
  LoopTest test = LoopTest::None;
  ExitKind exit = ExitKind::Do;
  bool preserve = false;
  int32_t slot = -1;                // With: its hidden local
};

struct ConstDecl {
  std::wstring name;
  int line = 0, column = 0;
  ExprPtr value;
};

struct Param {
  std::wstring name;
  bool byVal = false;
  int line = 0, column = 0;
};

struct Procedure {
  std::wstring name;
  bool isFunction = false;
  int line = 0, column = 0;
  std::vector<Param> params;
  Block body;
  std::vector<Dimension> dims;      // declared variables and fixed arrays
  std::vector<ConstDecl> consts;
  int32_t localCount = 0;           // after compiling: params, result, variables, hidden slots
  std::vector<Dimension*> fixedArrays;  // made on entry
};

// One parsed text: its immediate code runs as a procedure of its own.
struct Program {
  bool optionExplicit = false;
  Procedure main;  // the immediate code; its dims and consts are script-level
  std::vector<std::unique_ptr<Procedure>> procedures;
};

// Parses a whole text.  Throws CompileError.
std::unique_ptr<Program> ParseProgram(std::wstring_view text);

}  // namespace velt::script
