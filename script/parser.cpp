// Lexer and parser of the script language: a hand-written recursive descent
// over a token vector, with a bound on nesting so that no text can exhaust
// the stack of the parser, the compiler or the interpreter.
#include <cwctype>
#include <string>
#include <string_view>
#include <unordered_set>

#include "script/syntax.h"

namespace velt::script {

namespace {

// Nesting of expressions and blocks a text may use.
constexpr int kMaxNesting = 100;

// End is the last token and Eol marks a statement boundary, whether a line end or a ':'. Keywords
// have no kind of their own: they arrive as Ident, and the parser tells them apart by the
// lower-case text.
enum class Tok : uint8_t { End, Eol, Ident, Number, String, Punct };

struct Token {
  Tok kind = Tok::End;
  // Holds the normalised operator for Punct, so `=<` is stored as `<=`. It stays empty for numbers
  // and strings.
  std::wstring text;   // Ident: as written; Punct: the operator
  std::wstring lower;  // Ident: lower case
  // The literal's value for both Number and String tokens, which lets ParsePrimary copy it without
  // asking which of the two it has.
  Value number;
  // Both count from zero and give the token's first character.
  int line = 0, column = 0;
  // Tells `a.b`, a member access, from `f .b`, where `.b` starts an argument.
  bool spaceBefore = false;
  // ParseLineStatements relies on this flag: a ':' carries on a one-line If, while a line end
  // finishes it.
  bool colon = false;  // Eol: a ':' separator, not a line end
};

// Errors leave the lexer and the parser only as this exception. Being noreturn, it lets callers go
// on without a return value after a failed check.
[[noreturn]] void Fail(int32_t number, int line, int column, std::wstring description = {}) {
  throw CompileError{number, std::move(description), line, column};
}

std::wstring Lower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

bool IsIdentStart(wchar_t c) { return std::iswalpha(c) != 0; }
// The underscore may continue a name but not start one, which leaves a `_` after a blank free to
// act as the line continuation.
bool IsIdentChar(wchar_t c) { return std::iswalnum(c) != 0 || c == L'_'; }

// Turns the text into tokens in one forward pass. pos_, line_ and lineStart_ move together:
// whoever steps over a line end must call NewLine after advancing pos_, or later columns are
// measured from the wrong place.
class Lexer {
 public:
  explicit Lexer(std::wstring_view text) : text_(text) {}

  // Returns a vector that is never empty and closes with an Eol followed by End. The parser
  // depends on both: Peek clamps to the last token, and a last line without a line break still has
  // its statement end.
  std::vector<Token> Run() {
    std::vector<Token> out;
    while (true) {
      bool space = SkipBlanks();
      if (pos_ >= text_.size()) break;
      Token t;
      // The position is taken before anything is consumed, so an Eol token belongs to the line it
      // ends and not to the next one.
      t.line = line_;
      t.column = static_cast<int>(pos_ - lineStart_);
      t.spaceBefore = space;
      const wchar_t c = text_[pos_];
      if (c == L'\n' || c == L'\r' || c == L':') {
        // CR LF counts as one line end, and a lone CR or LF also counts as one.
        if (c == L'\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == L'\n') ++pos_;
        ++pos_;
        if (c != L':') NewLine();
        t.kind = Tok::Eol;
        t.colon = c == L':';
        // Runs of separators collapse into one Eol. In `x = 1 :` followed by a line break, the ':'
        // token is kept but its colon flag is cleared, so it acts as the line end. A ':' after a
        // line end is dropped.
        if (out.empty() || out.back().kind != Tok::Eol) {
          out.push_back(std::move(t));
        } else if (!t.colon) {
          out.back().colon = false;  // a line end ends a one-line If
        }
        continue;
      }
      // The comment stops before the line end, so the next round still produces the Eol that
      // closes the statement.
      if (c == L'\'') {
        SkipComment();
        continue;
      }
      if (c == L'"') {
        // A leading '.' starts a number only where a digit follows and the dot is not attached to
        // an operand: `x = .5` and `f .5` hold the number 0.5, but in `a.5` the dot is
        // punctuation.
        LexString(t);
      } else if (std::iswdigit(c) || (c == L'.' && pos_ + 1 < text_.size() && std::iswdigit(text_[pos_ + 1]) &&
                                     !(PreviousEndsOperand(out) && !space))) {
        // An '&' directly before H or O always starts a radix literal. `a & h` concatenates
        // because a blank follows the operator, whereas `a &h1` holds the literal &h1.
        LexNumber(t);
      } else if (c == L'&' && pos_ + 1 < text_.size() && std::wcschr(L"HhOo", text_[pos_ + 1])) {
        LexRadix(t);
      } else if (IsIdentStart(c)) {
        const size_t start = pos_;
        while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
        t.kind = Tok::Ident;
        t.text = std::wstring(text_.substr(start, pos_ - start));
        t.lower = Lower(t.text);
        // The whole word is compared, so `remark` is an ordinary name. Since the word is consumed
        // here, it needs no entry in IsReserved.
        if (t.lower == L"rem") {
          SkipComment();
          continue;
        }
      } else if (c == L'[') {
        Fail(1002, t.line, t.column, L"Bracketed identifiers are not supported");
      } else {
        LexPunct(t);
      }
      out.push_back(std::move(t));
    }
    Token end;
    end.kind = Tok::End;
    end.line = line_;
    end.column = static_cast<int>(pos_ - lineStart_);
    // Adds the closing Eol only where the text did not already end in one, which keeps the rule
    // that two Eol tokens never stand side by side.
    if (out.empty() || out.back().kind != Tok::Eol) {
      Token eol = end;
      eol.kind = Tok::Eol;
      out.push_back(eol);
    }
    out.push_back(end);
    return out;
  }

 private:
  // Looks at the last token already emitted: after a name or a ')' an attached '.' must be a
  // member access. The caller checks the missing blank itself.
  static bool PreviousEndsOperand(const std::vector<Token>& out) {
    if (out.empty()) return false;
    const Token& p = out.back();
    return p.kind == Tok::Ident || (p.kind == Tok::Punct && p.text == L")");
  }

  void NewLine() {
    ++line_;
    // pos_ must already be past the line end, as it becomes column zero of the new line.
    lineStart_ = pos_;
  }

  // Blanks and line continuations; true when any were skipped.
  bool SkipBlanks() {
    bool any = false;
    while (pos_ < text_.size()) {
      const wchar_t c = text_[pos_];
      if (c == L' ' || c == L'\t' || c == 0xA0) {
        ++pos_;
        any = true;
        continue;
      }
      // A `_` continues the line only when it is not the tail of a name and nothing but blanks
      // follow it up to the line end. Otherwise it is left in place for Run to deal with.
      if (c == L'_' && (pos_ == 0 || !IsIdentChar(text_[pos_ - 1]) || any)) {
        size_t p = pos_ + 1;
        while (p < text_.size() && (text_[p] == L' ' || text_[p] == L'\t')) ++p;
        if (p < text_.size() && (text_[p] == L'\n' || text_[p] == L'\r')) {
          if (text_[p] == L'\r' && p + 1 < text_.size() && text_[p + 1] == L'\n') ++p;
          pos_ = p + 1;
          // A continued line gives no Eol token but still counts as a line, so later errors show
          // the right line number.
          NewLine();
          any = true;
          continue;
        }
      }
      break;
    }
    return any;
  }

  void SkipComment() {
    while (pos_ < text_.size() && text_[pos_] != L'\n' && text_[pos_] != L'\r') ++pos_;
  }

  void LexString(Token& t) {
    ++pos_;
    std::wstring value;
    while (true) {
      // A string cannot run over a line end. The error points to the opening quote, not to the
      // place where the text ran out.
      if (pos_ >= text_.size() || text_[pos_] == L'\n' || text_[pos_] == L'\r') Fail(1033, t.line, t.column);
      if (text_[pos_] == L'"') {
        // A doubled quote stands for one quote character: `"a""b"` yields a"b. Both characters
        // must be skipped together, or the second would close the string.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == L'"') {
          value += L'"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      value += text_[pos_++];
    }
    t.kind = Tok::String;
    t.number = Value::Str(value);
  }

  // Scans digits, an optional fraction and an optional exponent, then has ParseNumber convert the
  // slice. A point or an exponent makes the literal a double even when its value is whole.
  void LexNumber(Token& t) {
    const size_t start = pos_;
    bool real = false;
    while (pos_ < text_.size() && std::iswdigit(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == L'.') {
      real = true;
      ++pos_;
      while (pos_ < text_.size() && std::iswdigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == L'e' || text_[pos_] == L'E')) {
      // Looks ahead with a separate index, so pos_ moves only if a digit really follows. In `2e+`
      // the scan stays on the 'e', and the check below reports it there.
      size_t p = pos_ + 1;
      if (p < text_.size() && (text_[p] == L'+' || text_[p] == L'-')) ++p;
      if (p < text_.size() && std::iswdigit(text_[p])) {
        real = true;
        pos_ = p;
        while (pos_ < text_.size() && std::iswdigit(text_[pos_])) ++pos_;
      }
    }
    // A number must not run into a name: `12ab` fails with 1025 at the 'a' instead of being split
    // into 12 and ab.
    if (pos_ < text_.size() && IsIdentChar(text_[pos_])) Fail(1025, line_, static_cast<int>(pos_ - lineStart_));
    double d = 0;
    if (!ParseNumber(text_.substr(start, pos_ - start), &d)) Fail(1031, t.line, t.column);
    t.kind = Tok::Number;
    // Whole literals up to 2147483647 become integers. 2147483648 is stored as a double, and so is
    // 1.0 because of its point.
    if (!real && d <= 2147483647.0) {
      t.number = Value::Integer(static_cast<int64_t>(d));
    } else {
      t.number = Value::R8(d);
    }
  }

  void LexRadix(Token& t) {
    const size_t start = pos_;
    // Skips the '&' and the letter; the slice given to ParseNumber still includes them. Hex digits
    // are collected for the octal form too, so ParseNumber decides whether they suit the prefix.
    pos_ += 2;
    while (pos_ < text_.size() && std::iswxdigit(text_[pos_])) ++pos_;
    double d = 0;
    if (!ParseNumber(text_.substr(start, pos_ - start), &d)) Fail(1031, t.line, t.column);
    // Taken only when it touches the digits: in `&HFF&` the last '&' belongs to the literal and is
    // not a concatenation.
    if (pos_ < text_.size() && text_[pos_] == L'&') ++pos_;  // the optional Long marker
    t.kind = Tok::Number;
    t.number = Value::Integer(static_cast<int64_t>(d));
  }

  void LexPunct(Token& t) {
    static constexpr std::wstring_view kTwo[] = {L"<>", L"<=", L">=", L"=<", L"=>"};
    t.kind = Tok::Punct;
    // Two-character operators are tried first, or `<>` would come out as `<` and `>`. The
    // spellings `=<` and `=>` are rewritten to `<=` and `>=`, so the parser has to know just one
    // form of each.
    for (std::wstring_view two : kTwo) {
      if (text_.substr(pos_, 2) == two) {
        t.text = two == L"=<" ? L"<=" : (two == L"=>" ? L">=" : std::wstring(two));
        pos_ += 2;
        return;
      }
    }
    const wchar_t c = text_[pos_];
    if (!std::wcschr(L"()+-*/\\^&=<>,.", c)) Fail(1032, t.line, t.column);
    t.text = std::wstring(1, c);
    ++pos_;
  }

  std::wstring_view text_;
  size_t pos_ = 0;
  size_t lineStart_ = 0;
  int line_ = 0;
};

// Expects lower case, such as Token::lower. Words like `default`, `optional` and `explicit` are
// missing from the list, so scripts can use them as names; the parser gives them meaning only in
// certain places.
bool IsReserved(std::wstring_view w) {
  static constexpr std::wstring_view kWords[] = {
      L"and", L"byref", L"byval", L"call", L"case", L"class", L"const", L"dim", L"do", L"each", L"else", L"elseif",
      L"empty", L"end", L"eqv", L"erase", L"error", L"exit", L"false", L"for", L"function", L"get", L"goto", L"if",
      L"imp", L"in", L"is", L"let", L"loop", L"me", L"mod", L"new", L"next", L"not", L"nothing", L"null", L"on",
      L"option", L"or", L"preserve", L"private", L"property", L"public", L"redim", L"resume", L"select", L"set",
      L"step", L"sub", L"then", L"to", L"true", L"until", L"wend", L"while", L"with", L"xor"};
  // Built once, on first use. The views it holds point to string literals, which live as long as
  // the program.
  static const std::unordered_set<std::wstring_view> kSet(std::begin(kWords), std::end(kWords));
  return kSet.count(w) != 0;
}

// Builds the tree with one method per construct. By convention a method is entered with its first
// token still unread and leaves the token after its construct unread, and the caller checks what
// comes next. The token vector is not changed after construction, so references to tokens stay
// valid across Next.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::unique_ptr<Program> Run() {
    auto program = std::make_unique<Program>();
    program_ = program.get();
    // current_ is the procedure whose dims and consts collect declarations. At the top level that
    // is main.
    current_ = &program->main;
    SkipEols();
    // Option Explicit is accepted only here, ahead of everything else. Any later Option reaches
    // ParseStatement and fails with 1042.
    if (IsWord(L"option")) {
      Next();
      ExpectWord(L"explicit", 1002);
      program->optionExplicit = true;
      EndOfStatement();
    }
    SkipEols();
    while (Peek().kind != Tok::End) {
      if (StartsProcedure()) {
        ParseProcedure();
      } else {
        ParseStatementInto(program->main.body);
      }
      SkipEols();
    }
    return program;
  }

 private:
  // ---- tokens ----
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
  // Returns the token being left. Reading past the end keeps giving End, so loops that look for a
  // closing token must also stop on End or fail on it.
  const Token& Next() { return t_[std::min(p_++, t_.size() - 1)]; }
  bool IsWord(std::wstring_view w, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == Tok::Ident && t.lower == w;
  }
  bool IsPunct(std::wstring_view p) const { return Peek().kind == Tok::Punct && Peek().text == p; }
  bool IsEol() const { return Peek().kind == Tok::Eol || Peek().kind == Tok::End; }
  [[noreturn]] void FailHere(int32_t number, std::wstring description = {}) const {
    Fail(number, Peek().line, Peek().column, std::move(description));
  }
  void ExpectWord(std::wstring_view w, int32_t number) {
    if (!IsWord(w)) FailHere(number);
    Next();
  }
  void ExpectPunct(std::wstring_view p, int32_t number) {
    if (!IsPunct(p)) FailHere(number);
    Next();
  }
  void SkipEols() {
    while (Peek().kind == Tok::Eol) Next();
  }
  // A statement may be followed only by a separator or the end of the text. End itself is not
  // consumed, so the loops above can still see it.
  void EndOfStatement() {
    if (!IsEol()) FailHere(1025);
    if (Peek().kind == Tok::Eol) Next();
  }
  // Returns the name as written; code that compares names has to lower it first, as ParseFor does.
  // Reserved words are refused with 1010.
  std::wstring Identifier() {
    const Token& t = Peek();
    if (t.kind != Tok::Ident || IsReserved(t.lower)) FailHere(1010);
    Next();
    return t.text;
  }
  [[noreturn]] void Unsupported(std::wstring_view what) const {
    FailHere(1002, L"Syntax error: " + std::wstring(what) + L" is not supported by this engine");
  }

  // Counts one level for as long as it lives, so early returns give the level back too. An
  // expression takes two levels, one in ParseLevel and one in ParseSigned: at the top level of a
  // script, 49 nested brackets reach 2 + 2 * 49 = 100 and pass, and 50 fail with 1056.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxNesting) parser.FailHere(1056);
    }
    ~DepthGuard() { --parser.depth_; }
    Parser& parser;
  };

  // ---- procedures ----
  bool StartsProcedure() const {
    // Looks ahead without consuming, since `Public x` is a declaration and `Public Sub x` is a
    // procedure. Likewise `default = 1` stays an assignment, because no procedure keyword follows.
    size_t k = 0;
    if (IsWord(L"public") || IsWord(L"private")) k = 1;
    if (IsWord(L"default", k)) ++k;
    return IsWord(L"sub", k) || IsWord(L"function", k) || IsWord(L"class", k) || IsWord(L"property", k);
  }

  void ParseProcedure() {
    if (IsWord(L"public") || IsWord(L"private")) Next();
    if (IsWord(L"class")) Unsupported(L"'Class'");
    if (IsWord(L"property")) Unsupported(L"'Property'");
    if (IsWord(L"default")) Unsupported(L"'Default'");
    auto proc = std::make_unique<Procedure>();
    proc->isFunction = IsWord(L"function");
    proc->line = Peek().line;
    proc->column = Peek().column;
    Next();
    proc->name = Identifier();
    if (IsPunct(L"(")) {
      Next();
      while (!IsPunct(L")")) {
        Param param;
        if (IsWord(L"byval")) {
          param.byVal = true;
          Next();
        } else if (IsWord(L"byref")) {
          Next();
        }
        if (IsWord(L"optional")) Unsupported(L"'Optional'");
        param.line = Peek().line;
        param.column = Peek().column;
        param.name = Identifier();
        // `a()` is accepted as a parameter, but the brackets are not recorded.
        if (IsPunct(L"(")) {
          Next();
          ExpectPunct(L")", 1006);
        }
        proc->params.push_back(std::move(param));
        if (!IsPunct(L",")) break;
        Next();
      }
      ExpectPunct(L")", 1006);
    }
    EndOfStatement();
    Procedure* outer = current_;
    // Redirects declarations in the body to this procedure, and must be undone before the next
    // top-level statement is parsed. An error in between needs no undoing, as the exception
    // abandons the whole parse.
    current_ = proc.get();
    proc->body = ParseBlock();
    current_ = outer;
    ExpectWord(L"end", 1014);
    ExpectWord(proc->isFunction ? L"function" : L"sub", proc->isFunction ? 1015 : 1016);
    EndOfStatement();
    program_->procedures.push_back(std::move(proc));
  }

  // ---- blocks ----
  bool EndsBlock() const {
    if (Peek().kind == Tok::End) return true;
    static constexpr std::wstring_view kEnds[] = {L"end", L"else", L"elseif", L"loop", L"next", L"wend", L"case"};
    for (std::wstring_view w : kEnds)
      if (IsWord(w)) return true;
    return false;
  }

  // Stops at any closing word without consuming it. The caller checks that it is the right one, so
  // a Do closed by `Next` fails in ParseDo with 1019.
  Block ParseBlock() {
    DepthGuard guard(*this);
    Block block;
    SkipEols();
    while (!EndsBlock()) {
      if (StartsProcedure()) FailHere(1024, L"Syntax error: procedures cannot be nested in a block");
      ParseStatementInto(block);
      SkipEols();
    }
    return block;
  }

  // Takes its position from the current token, so it has to be called before the keyword is
  // consumed if errors are to point to the keyword.
  std::unique_ptr<Stmt> MakeStmt(StmtKind kind) const {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = Peek().line;
    s->column = Peek().column;
    return s;
  }

  // One statement, up to the end of its line or its ':'.
  void ParseStatementInto(Block& block) {
    // Null means a declaration that was stored in current_ and leaves nothing to run. The
    // separator must still be read.
    if (auto s = ParseStatement()) block.push_back(std::move(s));
    EndOfStatement();
  }

  // Parses one statement and leaves its separator unread, because ParseLineStatements needs to see
  // whether that was a ':' or a line end. Returns null for Dim and Const.
  std::unique_ptr<Stmt> ParseStatement() {
    const Token& t = Peek();
    if (t.kind != Tok::Ident && !(t.kind == Tok::Punct && t.text == L".")) FailHere(1024);
    const std::wstring& w = t.lower;
    // Public and Private declare variables only at the top level. Inside a procedure they fall
    // through to the reserved word check and fail with 1024.
    if (w == L"dim" || ((w == L"public" || w == L"private") && current_ == &program_->main)) {
      Next();
      if (IsWord(L"const")) return ParseConst();
      ParseDim();
      return nullptr;
    }
    if (w == L"const") return ParseConst();
    if (w == L"redim") return ParseReDim();
    if (w == L"erase") {
      auto s = MakeStmt(StmtKind::Erase);
      Next();
      s->target = ParseNameRef();
      return s;
    }
    if (w == L"set") {
      auto s = MakeStmt(StmtKind::Set);
      Next();
      s->target = ParsePostfix();
      ExpectPunct(L"=", 1011);
      s->value = ParseExpr();
      return s;
    }
    if (w == L"let") {
      Next();
      // Created after `Let` is consumed, so the statement starts at its target, just like an
      // assignment without the word.
      auto s = MakeStmt(StmtKind::Assign);
      s->target = ParsePostfix();
      ExpectPunct(L"=", 1011);
      s->value = ParseExpr();
      return s;
    }
    if (w == L"call") {
      auto s = MakeStmt(StmtKind::Call);
      Next();
      s->target = ParsePostfix();
      return s;
    }
    if (w == L"if") return ParseIf();
    if (w == L"select") return ParseSelect();
    if (w == L"for") return ParseFor();
    if (w == L"do") return ParseDo();
    if (w == L"while") return ParseWhile();
    if (w == L"exit") return ParseExit();
    if (w == L"with") return ParseWith();
    if (w == L"on") return ParseOnError();
    if (w == L"option") FailHere(1042);
    if (w == L"class" || w == L"property") Unsupported(L"'" + t.text + L"'");
    if (w == L"goto" || w == L"resume") Unsupported(L"'" + t.text + L"'");
    if (w == L"end" || w == L"next" || w == L"loop" || w == L"wend") FailHere(1024);
    // `Me` is let through so that ParsePrimary can report it as unsupported rather than as a plain
    // syntax error.
    if (t.kind == Tok::Ident && IsReserved(w) && w != L"me") FailHere(1024);
    return ParseAssignOrCall();
  }

  // The two forms can be told apart only after the target is read. ParsePostfix does not consume
  // '=', so in `a = b = c` the first '=' assigns and the second, read by ParseExpr, compares.
  std::unique_ptr<Stmt> ParseAssignOrCall() {
    auto s = MakeStmt(StmtKind::Assign);
    ExprPtr target = ParsePostfix();
    if (IsPunct(L"=")) {
      Next();
      s->target = std::move(target);
      s->value = ParseExpr();
      return s;
    }
    s->kind = StmtKind::Call;
    if (target->kind == ExprKind::Const || target->kind == ExprKind::Paren) FailHere(1024);
    // Else also ends a call, as in `If a Then f Else g`; without this test it would be read as an
    // argument.
    if (IsEol() || IsWord(L"else")) {
      // `f(a, b)` as a statement needs Call; `f (a)` passes one value.
      if (target->hasParens && target->args.size() > 1) Fail(1044, s->line, s->column);
      if (target->hasParens && target->args.size() == 1) ParenthesiseSoleArgument(*target);
      // In a statement without Call the brackets do not mark an argument list, so `f()` and `f`
      // leave the same tree.
      target->hasParens = false;
      s->target = std::move(target);
      return s;
    }
    // `f (a) + 1, b`: the parenthesised part begins the first argument.
    std::vector<ExprPtr> args;
    // ParsePostfix has already taken `(a)` as an argument list. It is turned back into a bracketed
    // operand, and Climb continues from there: `f (a) + 1, b` gets the arguments `(a) + 1` and
    // `b`.
    if (target->hasParens) {
      if (target->args.size() != 1) FailHere(1025);
      ParenthesiseSoleArgument(*target);
      ExprPtr first = std::move(target->args[0]);
      target->args.clear();
      args.push_back(Climb(std::move(first), 0));
    } else {
      args.push_back(ParseExpr());
    }
    while (IsPunct(L",")) {
      Next();
      if (IsPunct(L",") || IsEol()) Unsupported(L"an omitted argument");
      args.push_back(ParseExpr());
    }
    target->args = std::move(args);
    target->hasParens = false;
    s->target = std::move(target);
    return s;
  }

  // Needs exactly one argument. The Paren node keeps the fact that brackets were written, which is
  // lost once hasParens is cleared.
  static void ParenthesiseSoleArgument(Expr& call) {
    auto paren = std::make_unique<Expr>();
    paren->kind = ExprKind::Paren;
    paren->line = call.args[0]->line;
    paren->column = call.args[0]->column;
    paren->object = std::move(call.args[0]);
    call.args[0] = std::move(paren);
  }

  ExprPtr ParseNameRef() {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Name;
    e->line = Peek().line;
    e->column = Peek().column;
    e->name = Identifier();
    return e;
  }

  void ParseDim() {
    while (true) {
      Dimension d;
      d.line = Peek().line;
      d.column = Peek().column;
      d.name = Identifier();
      if (IsPunct(L"(")) {
        Next();
        // `Dim a()` leaves bounds empty but sets isArray, which sets it apart from `Dim a`.
        d.isArray = true;
        while (!IsPunct(L")")) {
          d.bounds.push_back(ParseExpr());
          if (!IsPunct(L",")) break;
          Next();
        }
        ExpectPunct(L")", 1006);
        // Each bound has to be a single constant: `Dim a(10)` passes, while `Dim a(n)` and `Dim
        // a(5 + 1)` fail with 1026 at the bound.
        for (const ExprPtr& b : d.bounds)
          if (b->kind != ExprKind::Const) Fail(1026, b->line, b->column);
      }
      current_->dims.push_back(std::move(d));
      if (!IsPunct(L",")) break;
      Next();
    }
  }

  std::unique_ptr<Stmt> ParseConst() {
    // The caller has checked for `Const` and skipped any Public or Private before it, so the
    // current token is the keyword.
    Next();
    while (true) {
      ConstDecl c;
      c.line = Peek().line;
      c.column = Peek().column;
      c.name = Identifier();
      ExpectPunct(L"=", 1011);
      c.value = ParseExpr();
      current_->consts.push_back(std::move(c));
      if (!IsPunct(L",")) break;
      Next();
    }
    return nullptr;
  }

  // Unlike Dim, this yields a statement that keeps its place in the block, and its bounds may be
  // any expression. At least one is needed: `ReDim a()` fails in ParseExpr.
  std::unique_ptr<Stmt> ParseReDim() {
    auto s = MakeStmt(StmtKind::ReDim);
    Next();
    if (IsWord(L"preserve")) {
      s->preserve = true;
      Next();
    }
    while (true) {
      Dimension d;
      d.line = Peek().line;
      d.column = Peek().column;
      d.name = Identifier();
      d.isArray = true;
      ExpectPunct(L"(", 1005);
      while (true) {
        d.bounds.push_back(ParseExpr());
        if (!IsPunct(L",")) break;
        Next();
      }
      ExpectPunct(L")", 1006);
      s->dims.push_back(std::move(d));
      if (!IsPunct(L",")) break;
      Next();
    }
    return s;
  }

  std::unique_ptr<Stmt> ParseIf() {
    auto s = MakeStmt(StmtKind::If);
    Next();
    // blocks[i] belongs to conditions[i]. An Else adds one block without a condition, so blocks is
    // then one longer than conditions.
    s->conditions.push_back(ParseExpr());
    ExpectWord(L"then", 1017);
    if (!IsEol()) {
      // One line: statements up to Else or the end of the line.
      s->blocks.push_back(ParseLineStatements());
      if (IsWord(L"else")) {
        Next();
        s->blocks.push_back(ParseLineStatements());
      }
      // A one-line If may close with `End If`, as in `If a Then x = 1 End If`, but does not need
      // it.
      if (IsWord(L"end") && IsWord(L"if", 1)) {
        Next();
        Next();
      }
      return s;
    }
    s->blocks.push_back(ParseBlock());
    while (IsWord(L"elseif")) {
      Next();
      s->conditions.push_back(ParseExpr());
      ExpectWord(L"then", 1017);
      s->blocks.push_back(ParseBlock());
    }
    if (IsWord(L"else")) {
      Next();
      s->blocks.push_back(ParseBlock());
    }
    ExpectWord(L"end", 1014);
    ExpectWord(L"if", 1012);
    return s;
  }

  // Reads the statements of one branch. In `If a Then x = 1 : y = 2 Else z = 3` the first call
  // takes x and y and stops at Else. The closing line end stays unread for EndOfStatement. In
  // nested one-line Ifs an Else goes to the innermost, which sees it first.
  Block ParseLineStatements() {
    DepthGuard guard(*this);
    Block block;
    while (true) {
      if (auto s = ParseStatement()) block.push_back(std::move(s));
      // A ':' goes on with the same branch; a line end ends the If.
      if (Peek().kind == Tok::Eol && Peek().colon) {
        Next();
        if (IsWord(L"else")) break;
        continue;
      }
      break;
    }
    return block;
  }

  std::unique_ptr<Stmt> ParseSelect() {
    auto s = MakeStmt(StmtKind::Select);
    Next();
    ExpectWord(L"case", 1021);
    s->value = ParseExpr();
    EndOfStatement();
    SkipEols();
    while (IsWord(L"case")) {
      Next();
      CaseClause clause;
      if (IsWord(L"else")) {
        Next();
        clause.isElse = true;
      } else {
        while (true) {
          CaseTest test;
          // `Case Is > 5` fills op and low, `Case 1 To 5` fills low and high, and a plain value
          // fills low alone and keeps the default kind.
          if (IsWord(L"is")) {
            Next();
            test.kind = CaseTest::Is;
            test.op = ComparisonOperator();
            test.low = ParseExpr();
          } else {
            test.low = ParseExpr();
            if (IsWord(L"to")) {
              Next();
              test.kind = CaseTest::Range;
              test.high = ParseExpr();
            }
          }
          clause.tests.push_back(std::move(test));
          if (!IsPunct(L",")) break;
          Next();
        }
      }
      clause.body = ParseBlock();
      const bool last = clause.isElse;
      s->cases.push_back(std::move(clause));
      // Case Else must come last: a further Case is not read here and fails with 1014 where End is
      // expected.
      if (last) break;
    }
    ExpectWord(L"end", 1014);
    ExpectWord(L"select", 1022);
    return s;
  }

  // Six spellings are enough, as the lexer has already rewritten `=<` and `=>`. IsPunct compares
  // the whole token, so the order of the table does not matter.
  BinaryOp ComparisonOperator() {
    static constexpr std::pair<std::wstring_view, BinaryOp> kOps[] = {
        {L"=", BinaryOp::Eq}, {L"<>", BinaryOp::Ne}, {L"<", BinaryOp::Lt},
        {L"<=", BinaryOp::Le}, {L">", BinaryOp::Gt}, {L">=", BinaryOp::Ge}};
    for (const auto& [text, op] : kOps) {
      if (IsPunct(text)) {
        Next();
        return op;
      }
    }
    FailHere(1002);
  }

  std::unique_ptr<Stmt> ParseFor() {
    auto s = MakeStmt(StmtKind::For);
    Next();
    if (IsWord(L"each")) {
      Next();
      s->kind = StmtKind::ForEach;
      // The loop variable has to be a plain name; `For a.b = 1 To 3` fails at the '.' where '=' is
      // expected.
      s->target = ParseNameRef();
      ExpectWord(L"in", 1046);
      s->value = ParseExpr();
    } else {
      s->target = ParseNameRef();
      ExpectPunct(L"=", 1011);
      s->value = ParseExpr();
      ExpectWord(L"to", 1013);
      s->limit = ParseExpr();
      // step stays null when the script gives none.
      if (IsWord(L"step")) {
        Next();
        s->step = ParseExpr();
      }
    }
    s->blocks.push_back(ParseBlock());
    if (!IsWord(L"next")) FailHere(1020);
    Next();
    if (!IsEol()) {
      // `Next i` names the loop's own variable.
      const Token& t = Peek();
      // Names ignore case, so `For I` may close with `Next i`. Any other name fails with 1025.
      if (t.kind != Tok::Ident || t.lower != Lower(s->target->name)) FailHere(1025);
      Next();
    }
    return s;
  }

  void LoopCondition(Stmt& s, bool top) {
    if (IsWord(L"while") || IsWord(L"until")) {
      const bool until = IsWord(L"until");
      Next();
      s.conditions.push_back(ParseExpr());
      s.test = top ? (until ? LoopTest::UntilTop : LoopTest::WhileTop)
                   : (until ? LoopTest::UntilBottom : LoopTest::WhileBottom);
    }
  }

  std::unique_ptr<Stmt> ParseDo() {
    auto s = MakeStmt(StmtKind::Do);
    Next();
    LoopCondition(*s, true);
    s->blocks.push_back(ParseBlock());
    if (!IsWord(L"loop")) FailHere(1019);
    Next();
    // A bottom condition is read only if there was none at the top. In `Do While a ... Loop Until
    // b` the `Until` is left over, and EndOfStatement rejects it with 1025.
    if (s->test == LoopTest::None) LoopCondition(*s, false);
    return s;
  }

  std::unique_ptr<Stmt> ParseWhile() {
    // While...Wend becomes the same kind of node as `Do While ... Loop`, so the tree needs no
    // separate loop kind for it.
    auto s = MakeStmt(StmtKind::Do);
    Next();
    s->conditions.push_back(ParseExpr());
    s->test = LoopTest::WhileTop;
    s->blocks.push_back(ParseBlock());
    ExpectWord(L"wend", 1018);
    return s;
  }

  // Records only which construct to leave; whether the statement stands inside one is not checked
  // here.
  std::unique_ptr<Stmt> ParseExit() {
    auto s = MakeStmt(StmtKind::Exit);
    Next();
    if (IsWord(L"do")) s->exit = ExitKind::Do;
    else if (IsWord(L"for")) s->exit = ExitKind::For;
    else if (IsWord(L"sub")) s->exit = ExitKind::Sub;
    else if (IsWord(L"function")) s->exit = ExitKind::Function;
    else FailHere(1039);
    Next();
    return s;
  }

  std::unique_ptr<Stmt> ParseWith() {
    auto s = MakeStmt(StmtKind::With);
    Next();
    // Members of this object written with a leading dot appear in the body as Member nodes whose
    // object is null.
    s->value = ParseExpr();
    s->blocks.push_back(ParseBlock());
    ExpectWord(L"end", 1014);
    ExpectWord(L"with", 1029);
    return s;
  }

  std::unique_ptr<Stmt> ParseOnError() {
    auto s = MakeStmt(StmtKind::OnErrorResumeNext);
    Next();
    ExpectWord(L"error", 1002);
    if (IsWord(L"resume")) {
      Next();
      ExpectWord(L"next", 1002);
      return s;
    }
    if (IsWord(L"goto")) {
      Next();
      // The type is tested before iVal is read, since that field is meaningful only for VT_I2.
      // `0.0` is a double and is therefore not accepted as the 0 of `GoTo 0`.
      if (Peek().kind == Tok::Number && Peek().number.vt() == VT_I2 && Peek().number.var().iVal == 0) {
        Next();
        s->kind = StmtKind::OnErrorGoto0;
        return s;
      }
      Unsupported(L"'On Error GoTo' a label");
    }
    FailHere(1002);
  }

  // ---- expressions ----
  static int LevelOf(const Token& t, BinaryOp* op) {
    if (t.kind == Tok::Ident) {
      static constexpr std::tuple<std::wstring_view, BinaryOp, int> kWords[] = {
          {L"imp", BinaryOp::Imp, 0}, {L"eqv", BinaryOp::Eqv, 1}, {L"xor", BinaryOp::Xor, 2},
          {L"or", BinaryOp::Or, 3},   {L"and", BinaryOp::And, 4}, {L"is", BinaryOp::Eq, 6},
          {L"mod", BinaryOp::Mod, 9}};
      for (const auto& [w, o, level] : kWords) {
        if (t.lower == w) {
          *op = o;
          return level;
        }
      }
      return -1;
    }
    if (t.kind != Tok::Punct) return -1;
    static constexpr std::tuple<std::wstring_view, BinaryOp, int> kOps[] = {
        {L"=", BinaryOp::Eq, 6},   {L"<>", BinaryOp::Ne, 6},    {L"<", BinaryOp::Lt, 6},  {L"<=", BinaryOp::Le, 6},
        {L">", BinaryOp::Gt, 6},   {L">=", BinaryOp::Ge, 6},    {L"&", BinaryOp::Concat, 7},
        {L"+", BinaryOp::Add, 8},  {L"-", BinaryOp::Sub, 8},    {L"\\", BinaryOp::IntDiv, 10},
        {L"*", BinaryOp::Mul, 11}, {L"/", BinaryOp::Div, 11}};
    for (const auto& [text, o, level] : kOps) {
      if (t.text == text) {
        *op = o;
        return level;
      }
    }
    return -1;
  }

  ExprPtr ParseExpr() { return ParseLevel(0); }

  // Parses an operand and then any operators of at least minLevel. Weaker ones are left for the
  // caller's Climb.
  ExprPtr ParseLevel(int minLevel) {
    DepthGuard guard(*this);
    return Climb(ParseOperand(), minLevel);
  }

  // Extends an operand that is already parsed, which is why ParseAssignOrCall can enter here
  // directly. In `1 + 2 * 3 - 4`, '+' (8) parses its right side from level 9, which takes `2 * 3`
  // and stops at '-' (8). The loop then builds `(1 + 2 * 3) - 4`.
  ExprPtr Climb(ExprPtr left, int minLevel) {
    while (true) {
      BinaryOp op;
      const int level = LevelOf(Peek(), &op);
      if (level < 0 || level < minLevel) return left;
      const bool isTest = Peek().kind == Tok::Ident && Peek().lower == L"is";
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Binary;
      e->op = op;
      e->line = Peek().line;
      e->column = Peek().column;
      Next();
      if (isTest) e->name = L"is";  // object identity, not equality
      e->object = std::move(left);
      // Level plus one makes equal operators group to the left: `10 - 4 - 3` is (10 - 4) - 3 = 3.
      // With the same level it would become 10 - (4 - 3) = 9.
      e->right = ParseLevel(level + 1);
      left = std::move(e);
    }
  }

  ExprPtr ParseOperand() {
    if (IsWord(L"not")) {
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Unary;
      e->unary = UnaryOp::Not;
      e->line = Peek().line;
      e->column = Peek().column;
      Next();
      // Level 6 takes in comparisons but not And: `Not a = b And c` is read as `(Not (a = b)) And
      // c`.
      e->object = ParseLevel(6);
      return e;
    }
    return ParseSigned();
  }

  // Handles signs and powers, which bind tighter than the operators of LevelOf. A sign covers the
  // whole power after it, so `-2 ^ 2` is -(2 ^ 2) = -4. It calls itself for each sign, so it needs
  // a guard of its own against long runs of them.
  ExprPtr ParseSigned() {
    DepthGuard guard(*this);
    if (IsPunct(L"-") || IsPunct(L"+")) {
      const bool minus = IsPunct(L"-");
      const int line = Peek().line, column = Peek().column;
      Next();
      ExprPtr operand = ParseSigned();
      // A plus sign leaves no node in the tree.
      if (!minus) return operand;
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Unary;
      e->unary = UnaryOp::Negate;
      e->line = line;
      e->column = column;
      e->object = std::move(operand);
      return e;
    }
    ExprPtr left = ParsePostfix();
    // Powers group to the left: `2 ^ 3 ^ 2` is (2 ^ 3) ^ 2 = 64.
    while (IsPunct(L"^")) {
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Binary;
      e->op = BinaryOp::Pow;
      e->line = Peek().line;
      e->column = Peek().column;
      Next();
      e->object = std::move(left);
      // The exponent may carry a sign, as in `2 ^ -1`. ParseSigned then also takes any further
      // powers, so `2 ^ -1 ^ 2` is read as 2 ^ (-(1 ^ 2)).
      e->right = IsPunct(L"-") || IsPunct(L"+") ? ParseSigned() : ParsePostfix();
      left = std::move(e);
    }
    return left;
  }

  ExprPtr ParsePostfix() {
    ExprPtr e = ParsePrimary();
    while (true) {
      // With a blank before it, the dot starts a new operand: `f .x` passes the With member x to
      // f.
      if (IsPunct(L".") && !Peek().spaceBefore) {
        e = ParseMember(std::move(e));
      } else if (IsPunct(L"(") && (e->kind == ExprKind::Name || e->kind == ExprKind::Member) && !e->hasParens) {
        ParseArguments(*e);
      } else if (IsPunct(L"(") && e->hasParens) {
        Unsupported(L"indexing the result of a call");
      } else {
        return e;
      }
    }
  }

  // Expects the '.' as the current token. A null object stands for the object of the enclosing
  // With.
  ExprPtr ParseMember(ExprPtr object) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Member;
    e->line = Peek().line;
    e->column = Peek().column;
    Next();  // '.'
    const Token& t = Peek();
    // Reserved words are allowed after a dot, so `x.Next` is a valid member name.
    if (t.kind != Tok::Ident) FailHere(1010);
    e->name = t.text;
    Next();
    e->object = std::move(object);
    return e;
  }

  void ParseArguments(Expr& e) {
    Next();  // '('
    // Set even for an empty list, which is how `f()` differs from `f` in an expression.
    e.hasParens = true;
    while (!IsPunct(L")")) {
      if (IsPunct(L",")) Unsupported(L"an omitted argument");
      e.args.push_back(ParseExpr());
      if (!IsPunct(L",")) break;
      Next();
      if (IsPunct(L")")) Unsupported(L"an omitted argument");
    }
    ExpectPunct(L")", 1006);
  }

  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    auto e = std::make_unique<Expr>();
    e->line = t.line;
    e->column = t.column;
    if (t.kind == Tok::Number || t.kind == Tok::String) {
      e->kind = ExprKind::Const;
      e->constant = t.number;
      Next();
      return e;
    }
    if (t.kind == Tok::Punct && t.text == L"(") {
      Next();
      e->kind = ExprKind::Paren;
      e->object = ParseExpr();
      ExpectPunct(L")", 1006);
      return e;
    }
    if (t.kind == Tok::Punct && t.text == L".") {
      return ParseMember(nullptr);
    }
    if (t.kind != Tok::Ident) FailHere(1023);
    const std::wstring& w = t.lower;
    // The literal words share this kind. `Empty` sets nothing more and keeps the node's default
    // constant, while an ordinary name switches the kind to Name below.
    e->kind = ExprKind::Const;
    if (w == L"true" || w == L"false") {
      e->constant = Value::Bool(w == L"true");
    } else if (w == L"empty") {
    } else if (w == L"null") {
      e->constant = Value::Null();
    } else if (w == L"nothing") {
      e->constant = Value::Object(nullptr);
    } else if (w == L"new") {
      Unsupported(L"'New'");
    } else if (w == L"me") {
      Unsupported(L"'Me'");
    } else if (IsReserved(w)) {
      FailHere(1023);
    } else {
      e->kind = ExprKind::Name;
      e->name = t.text;
    }
    Next();
    return e;
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  int depth_ = 0;
  // Points to the Program that Run owns and returns; it is set only while parsing.
  Program* program_ = nullptr;
  Procedure* current_ = nullptr;
};

}  // namespace

// The whole text is split into tokens before parsing begins, so a bad token on the last line is
// reported ahead of a syntax error on the first. A failure throws CompileError and gives back no
// partial program.
std::unique_ptr<Program> ParseProgram(std::wstring_view text) {
  Lexer lexer(text);
  Parser parser(lexer.Run());
  return parser.Run();
}

}  // namespace velt::script
