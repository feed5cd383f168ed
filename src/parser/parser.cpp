/*
 * Turns the lexer's tokens into an AST owned by an ast::Program, by recursive descent with
 * precedence climbing for expressions. The Parser keeps a two-token window (cur_, peek_):
 * parseExpression picks a prefix form from cur_, then keeps handing off to parseInfix while the
 * peek token binds tighter than the caller's level. Statement routines build nodes with make and
 * gather child lists in shared scratch vectors, taking out with takeList only the items pushed
 * since their own start index. The counters nesting_, open_, blocks_, loop_depth_ and
 * finally_depth_ rise on entry to a routine and are put back on every exit by Restore. open_ and
 * blocks_ let EndLeavesOpen answer, while the lexer waits for more input, whether ending the input
 * there would leave something open. Errors are collected rather than thrown, and Parse runs one
 * whole pass and copies out the program, the errors and the end-of-input flags.
 */
#include "parser/parser.h"

#include <array>
#include <charconv>
#include <optional>

#include "util/intern.h"
#include "util/line_prefix.h"
#include "util/utf8.h"

namespace roriv::parser {

using token::Kind;

namespace {

// Binding levels.
enum Level : int {
  // kLevels fills every kind with kLowest, so a token that cannot continue an expression stops the
  // loop `level < peekPrecedence()` for every caller, including one at kLowest.
  kLowest = 1,
  // parseAssignExpression parses its right side at kLowest, so assignment groups to the right: `a
  // = b = c` is a = (b = c).
  kAssign = 2,
  kOr = 3,
  kAnd = 4,
  // `not` parses its operand at this level, so the operand takes comparisons and arithmetic but
  // stops before `and`/`or`: `not a == b and c` is (not (a == b)) and c, because `==` (6) is above
  // 5 and `and` (4) is not.
  kNotOperand = 5,
  kEquals = 6,
  kCompare = 7,
  kSum = 8,
  kProduct = 9,
  // `-` and `!` parse their operand at this level, so only calls, indexing and dots bind tighter:
  // `-a.b` is -(a.b), while `-a * b` is (-a) * b.
  kPrefix = 10,
  kCall = 11,
  kMember = 12,
};

// Level of each token kind in infix position; 1 for kinds that cannot continue an
// expression. Exactly the kinds with a level above 1 have an infix routine.
constexpr auto kLevels = [] {
  // One entry per token kind, indexed by the kind's value; kCount sizes it.
  std::array<uint8_t, static_cast<size_t>(Kind::kCount)> t{};
  t.fill(kLowest);
  auto set = [&t](Kind k, Level l) { t[static_cast<size_t>(k)] = static_cast<uint8_t>(l); };
  set(Kind::kAssign, kAssign);
  set(Kind::kOr, kOr);
  set(Kind::kAnd, kAnd);
  set(Kind::kEq, kEquals);
  set(Kind::kNotEq, kEquals);
  set(Kind::kLt, kCompare);
  set(Kind::kGt, kCompare);
  set(Kind::kLtEq, kCompare);
  set(Kind::kGtEq, kCompare);
  set(Kind::kPlus, kSum);
  set(Kind::kMinus, kSum);
  set(Kind::kAsterisk, kProduct);
  set(Kind::kSlash, kProduct);
  set(Kind::kPercent, kProduct);
  set(Kind::kLParen, kCall);
  set(Kind::kLBracket, kMember);
  set(Kind::kDot, kMember);
  return t;
}();

inline int levelOf(Kind k) { return kLevels[static_cast<size_t>(k)]; }

// Message prefix naming the line, shared by every error.
std::string at(int line) { return util::LinePrefix(line); }

// Only ASCII A–Z are lowered; every other byte of the kind name is kept as it is.
std::string lowerKind(Kind k) {
  std::string s(token::KindName(k));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Restores a counter when a routine ends.
class Restore {
 public:
  // The value is saved on construction and written back by the destructor, so every early return,
  // such as one after a failed expectPeek, still undoes the routine's increments.
  explicit Restore(int& slot) : slot_(slot), saved_(slot) {}
  ~Restore() { slot_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  int& slot_;
  int saved_;
};

// Marks a block construct as open while its routine runs.
class Opened {
 public:
  // openers_.back() is always the innermost block construct being parsed; eofBlockError pairs it
  // with the end-of-input error it reports.
  Opened(std::vector<token::Token>& stack, const token::Token& opener) : stack_(stack) {
    stack_.push_back(opener);
  }
  ~Opened() { stack_.pop_back(); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

 private:
  std::vector<token::Token>& stack_;
};

}  // namespace

// ASCII letters and '_' anywhere, digits only after the first byte: "a1" and "_x" pass, "1a", ""
// and any non-ASCII byte fail.
bool isValidIdent(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// Primes the window. If the first token is already the end, peek_ copies it instead of reading
// again, since nothing past the end is read.
Parser::Parser(lexer::Lexer& lexer)
    : l_(lexer), program_(std::make_unique<ast::Program>()), arena_(&program_->arena) {
  cur_ = l_.NextToken();
  peek_ = cur_.type == Kind::kEOF ? cur_ : l_.NextToken();
}

// ---- cursor ----

void Parser::nextToken() {
  // Advancing at the end keeps both cur_ and peek_ on the end token, so loops that step past it
  // stay put instead of reading further.
  cur_ = peek_;
  // The end of the input is final: a NUL byte ends it, and nothing after it is read.
  if (cur_.type != Kind::kEOF) peek_ = l_.NextToken();
}

// Advances only on a match; on a mismatch cur_ stays where it was and the error names the peek
// token.
bool Parser::expectPeek(Kind k) {
  if (peek_.type == k) {
    nextToken();
    return true;
  }
  peekError(k);
  return false;
}

int Parser::peekPrecedence() const { return levelOf(peek_.type); }
int Parser::curPrecedence() const { return levelOf(cur_.type); }

// ---- errors ----

// The messages are built out of line: the routines that recurse keep small frames.

void Parser::peekError(Kind k) {
  // An error caused by meeting the end is routed to eofErrorf so the input is marked as cut short
  // rather than wrong.
  std::string msg = at(peek_.line) + "expected " + std::string(token::KindName(k)) + ", got " +
                    util::Quote(peek_.literal);
  if (peek_.type == Kind::kEOF) {
    eofErrorf(msg);
  } else {
    add(std::move(msg));
  }
}

void Parser::noPrefixError() {
  std::string msg = at(cur_.line) + "unexpected token " + util::Quote(cur_.literal);
  if (curTokenIs(Kind::kEOF)) {
    eofErrorf(msg);
  } else {
    add(std::move(msg));
  }
}

void Parser::errorLine(int line, std::string_view text) { add(at(line) + std::string(text)); }

// The size check detects whether eofErrorf really added the message (it adds nothing once
// abandoned); only then is the new error's index paired with the innermost opener.
void Parser::eofBlockError(Kind first) {
  size_t before = errors_.size();
  eofErrorf(at(cur_.line) + "unexpected end of file, expected '" + lowerKind(first) + "'");
  if (errors_.size() > before && !openers_.empty()) {
    unclosed_.push_back({errors_.size() - 1, openers_.back()});
  }
}

// After tooDeep nothing further is recorded, so a too-deep input yields exactly one error.
void Parser::add(std::string message) {
  if (!abandoned_) errors_.push_back(std::move(message));
}

// Besides storing the message, sets eof_error_, marking that some error came from the end of the
// input.
void Parser::eofErrorf(const std::string& message) {
  if (abandoned_) return;
  eof_error_ = true;
  errors_.push_back(message);
}

// Draining to the end makes every routine still on the stack meet kEOF, return, and have its
// messages dropped by add.
void Parser::tooDeep() {
  if (abandoned_) return;
  add(at(cur_.line) + "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
  // Skip the rest of the input: every routine on the way back out sees the end and stops,
  // and nothing more is reported.
  abandoned_ = true;
  while (cur_.type != Kind::kEOF) nextToken();
}

// Uses the explicit stack walk_ rather than recursion, so checking a deep tree costs no native
// stack; the statement is height 1 and each child one more. Only the first node found beyond the
// limit is reported. `children` is reused across nodes.
void Parser::checkHeight(const ast::Statement* stmt) {
  if (abandoned_ || stmt == nullptr) return;
  std::vector<const ast::Node*> children;
  walk_.clear();
  walk_.emplace_back(stmt, 1);
  while (!walk_.empty()) {
    auto [node, height] = walk_.back();
    walk_.pop_back();
    if (height > kMaxNesting) {
      add(at(node->line) + "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
      return;
    }
    children.clear();
    ast::Children(node, children);
    for (const ast::Node* c : children) walk_.emplace_back(c, height + 1);
  }
}

// Example outside a string: inside `def f(a,` open_ is 2 (def and the parameter list); with cur_
// `)` one of them may still close, 2 - 1 = 1, so true. With open_ 1 and cur_ `end`, 0 is left, so
// false.
bool Parser::EndLeavesOpen(bool in_string) const {
  // Ending the input now leaves the tokens cur_ (not looked at yet), in a string that string,
  // then the end. Every routine counted in open_ or blocks_ then meets the end where it wants
  // its own closing token, and reports it as an end-of-input error, except the one that cur_
  // may close. A string token can also end bracketed lists and headers (as an unexpected
  // token), but not statement lists. Too close to the nesting limit the parse could be
  // abandoned before the end is reported: not known.
  constexpr int kMargin = 16;
  // false here means not known, not that the text is complete.
  if (abandoned_ || nesting_ + kMargin > kMaxNesting) return false;
  Kind k = cur_.type;
  if (in_string) {
    bool ends_list = k == Kind::kEnd || k == Kind::kElif || k == Kind::kElse || k == Kind::kCatch ||
                     k == Kind::kFinally;
    // Inside a string only statement lists count: with blocks_ 1 and cur_ `end` the one list may
    // end, so false; with blocks_ 2 it is true.
    return blocks_ - (ends_list ? 1 : 0) >= 1;
  }
  bool closes = k == Kind::kRParen || k == Kind::kRBracket || k == Kind::kRBrace || k == Kind::kEnd;
  return open_ - (closes ? 1 : 0) >= 1;
}

// ---- program and statements ----

std::unique_ptr<ast::Program> Parser::ParseProgram() {
  // After each statement cur_ sits on its last token, hence the nextToken. Blank lines are skipped
  // before a statement starts.
  std::vector<ast::Statement*>& stmts = program_->statements;
  while (!curTokenIs(Kind::kEOF)) {
    if (curTokenIs(Kind::kNewline)) {
      nextToken();
      continue;
    }
    ast::Statement* stmt = parseStatement();
    checkHeight(stmt);
    stmts.push_back(stmt);
    nextToken();
  }
  // A fresh program replaces the one handed out, and arena_ is repointed, so the parser never
  // refers to the returned program's arena.
  auto program = std::move(program_);
  program_ = std::make_unique<ast::Program>();
  arena_ = &program_->arena;
  return program;
}

// On exceeding the limit an empty ExpressionStatement is still returned, so callers never receive
// a null statement.
ast::Statement* Parser::parseStatement() {
  Restore restore(nesting_);
  if (++nesting_ > kMaxNesting) {
    tooDeep();
    return make<ast::ExpressionStatement>(cur_);
  }
  switch (cur_.type) {
    case Kind::kLet:
      return parseLetStatement();
    case Kind::kReturn:
      return parseReturnStatement();
    case Kind::kDef:
      return parseDefStatement();
    case Kind::kAsync:
      return parseAsyncStatement();
    case Kind::kIf:
      return parseIfStatement();
    case Kind::kWhile:
      return parseWhileStatement();
    case Kind::kFor:
      return parseForStatement();
    case Kind::kStruct:
      return parseStructStatement();
    case Kind::kTry:
      return parseTryStatement();
    case Kind::kImport:
      return parseImportStatement();
    case Kind::kThrow:
      return parseThrowStatement();
    case Kind::kBreak:
      // The misplaced statement is reported but still built, so parsing carries on.
      if (loop_depth_ == 0) errorLine(cur_.line, "'break' outside loop");
      return make<ast::BreakStatement>(cur_);
    case Kind::kContinue:
      if (loop_depth_ == 0) errorLine(cur_.line, "'continue' outside loop");
      return make<ast::ContinueStatement>(cur_);
    default:
      return parseExpressionStatement();
  }
}

// Ends at the first of up to three terminators and leaves cur_ on it, so the caller can tell which
// one ended the block (if checks for elif/else). Nested blocks push after this block's start and
// take their own items first, so the lists never mix.
ast::BlockStatement* Parser::parseBlock(Kind t1, Kind t2, Kind t3) {
  Restore restore(nesting_);
  Restore blocks(blocks_);
  ++blocks_;
  // Unlike parseStatement it goes on after tooDeep; tooDeep has already drained to the end, so the
  // loop stops at once.
  if (++nesting_ > kMaxNesting) tooDeep();
  auto* block = make<ast::BlockStatement>(cur_);
  size_t start = stmt_scratch_.size();
  nextToken();
  for (;;) {
    if (curTokenIs(Kind::kEOF)) break;
    if (cur_.type == t1 || cur_.type == t2 || cur_.type == t3) {
      block->statements = takeList(stmt_scratch_, start);
      block->end_line = cur_.line;
      block->end_col = cur_.col;
      return block;
    }
    if (curTokenIs(Kind::kNewline)) {
      nextToken();
      continue;
    }
    ast::Statement* stmt = parseStatement();
    stmt_scratch_.push_back(stmt);
    nextToken();
  }
  block->statements = takeList(stmt_scratch_, start);
  block->end_line = cur_.line;
  block->end_col = cur_.col;
  // The error names t1, the first terminator the caller listed.
  eofBlockError(t1);
  return block;
}

// When expectPeek fails the partial statement is returned with its remaining fields unset.
ast::Statement* Parser::parseLetStatement() {
  auto* stmt = make<ast::LetStatement>(cur_);
  if (finally_depth_ > 0) errorLine(cur_.line, "'let' not allowed inside finally");
  if (!expectPeek(Kind::kIdent)) return stmt;
  stmt->name = parseIdentifier();
  if (!expectPeek(Kind::kAssign)) return stmt;
  nextToken();
  stmt->value = parseExpression(kLowest);
  return stmt;
}

ast::Statement* Parser::parseReturnStatement() {
  auto* stmt = make<ast::ReturnStatement>(cur_);
  if (finally_depth_ > 0) errorLine(cur_.line, "'return' not allowed inside finally");
  // A bare `return` is one followed by a line end, the input's end or `end`.
  if (peekTokenIs(Kind::kNewline) || peekTokenIs(Kind::kEOF) || peekTokenIs(Kind::kEnd)) {
    return stmt;
  }
  nextToken();
  stmt->value = parseExpression(kLowest);
  return stmt;
}

// open_ and the opener count from the `def` token, so the whole header and body count as one open
// construct.
ast::DefStatement* Parser::parseDefStatement() {
  Restore open(open_);
  ++open_;
  Opened opened(openers_, cur_);
  auto* stmt = make<ast::DefStatement>(cur_);
  if (finally_depth_ > 0) errorLine(cur_.line, "'def' not allowed inside finally");
  if (!expectPeek(Kind::kIdent)) return stmt;
  stmt->name = parseIdentifier();
  if (!expectPeek(Kind::kLParen)) return stmt;
  size_t start = ident_scratch_.size();
  bool ok = parseParameters();
  stmt->params = takeList(ident_scratch_, start);
  if (!ok || !expectPeek(Kind::kNewline)) return stmt;
  // Saved before zeroing: `break` in a function body nested in a loop is an error, and a def body
  // is not inside the enclosing finally.
  Restore loops(loop_depth_);
  Restore finallies(finally_depth_);
  loop_depth_ = 0;
  finally_depth_ = 0;
  stmt->body = parseBlock(Kind::kEnd);
  return stmt;
}

// Counts the parentheses as one more open construct on top of the def's. False on a malformed
// list, and the caller then skips the body.
bool Parser::parseParameters() {
  Restore open(open_);
  ++open_;
  if (peekTokenIs(Kind::kRParen)) {
    nextToken();
    return true;
  }
  for (;;) {
    if (!expectPeek(Kind::kIdent)) return false;
    ident_scratch_.push_back(parseIdentifier());
    if (!peekTokenIs(Kind::kComma)) break;
    nextToken();
  }
  return expectPeek(Kind::kRParen);
}

// Without a following `def` the error is already recorded and an empty DefStatement at the async
// token is returned.
ast::Statement* Parser::parseAsyncStatement() {
  token::Token async_tok = cur_;
  if (expectPeek(Kind::kDef)) {
    ast::DefStatement* def = parseDefStatement();
    def->async = true;
    return def;
  }
  return make<ast::DefStatement>(async_tok);
}

ast::IfStatement* Parser::parseIfStatement() {
  // An elif chain recurses once per elif.
  Restore restore(nesting_);
  // The chain is one construct: its one "end" closes every link.
  Restore open(open_);
  // An elif re-enters this routine with cur_ on `elif`, so only the real `if` raises open_ and
  // pushes an opener.
  if (cur_.type == Kind::kIf) ++open_;
  // The chain's "if" stays the opener for every link: one "end" closes them all.
  std::optional<Opened> opened;
  if (cur_.type == Kind::kIf) opened.emplace(openers_, cur_);
  if (++nesting_ > kMaxNesting) tooDeep();
  auto* stmt = make<ast::IfStatement>(cur_);
  nextToken();
  stmt->condition = parseExpression(kLowest);
  if (!expectPeek(Kind::kNewline)) return stmt;
  // The consequence stops at `end`, `elif` or `else`, with cur_ left on whichever ended it.
  stmt->consequence = parseBlock(Kind::kEnd, Kind::kElif, Kind::kElse);
  if (curTokenIs(Kind::kElif)) {
    stmt->alternative = parseIfStatement();
  } else if (curTokenIs(Kind::kElse)) {
    if (expectPeek(Kind::kNewline)) stmt->alternative = parseBlock(Kind::kEnd);
  }
  return stmt;
}

ast::Statement* Parser::parseWhileStatement() {
  Restore open(open_);
  ++open_;
  Opened opened(openers_, cur_);
  auto* stmt = make<ast::WhileStatement>(cur_);
  nextToken();
  stmt->condition = parseExpression(kLowest);
  if (!expectPeek(Kind::kNewline)) return stmt;
  // Raised only around the body, so `break` in the condition is still outside the loop.
  ++loop_depth_;
  stmt->body = parseBlock(Kind::kEnd);
  --loop_depth_;
  return stmt;
}

ast::Statement* Parser::parseForStatement() {
  Restore open(open_);
  ++open_;
  Opened opened(openers_, cur_);
  auto* stmt = make<ast::ForStatement>(cur_);
  if (!expectPeek(Kind::kIdent)) return stmt;
  stmt->var = parseIdentifier();
  if (!expectPeek(Kind::kIn)) return stmt;
  nextToken();
  stmt->iterable = parseExpression(kLowest);
  if (!expectPeek(Kind::kNewline)) return stmt;
  ++loop_depth_;
  stmt->body = parseBlock(Kind::kEnd);
  --loop_depth_;
  return stmt;
}

// Only defs become members. Anything else is reported, then parsed and discarded so the parse can
// carry on after it. The member list counts in blocks_ because `end` ends it like a statement
// list.
ast::Statement* Parser::parseStructStatement() {
  Restore open(open_);
  ++open_;
  Opened opened(openers_, cur_);
  auto* stmt = make<ast::StructStatement>(cur_);
  if (finally_depth_ > 0) errorLine(cur_.line, "'struct' not allowed inside finally");
  if (!expectPeek(Kind::kIdent)) return stmt;
  stmt->name = parseIdentifier();
  if (!expectPeek(Kind::kNewline)) return stmt;
  nextToken();
  size_t start = def_scratch_.size();
  Restore blocks(blocks_);
  ++blocks_;
  while (!curTokenIs(Kind::kEnd)) {
    if (curTokenIs(Kind::kEOF)) {
      eofBlockError(Kind::kEnd);
      break;
    }
    if (curTokenIs(Kind::kNewline)) {
      nextToken();
    } else if (curTokenIs(Kind::kDef)) {
      ast::DefStatement* def = parseDefStatement();
      def_scratch_.push_back(def);
      nextToken();
    } else {
      structMemberError();
      parseStatement();
      nextToken();
    }
  }
  stmt->methods = takeList(def_scratch_, start);
  return stmt;
}

void Parser::structMemberError() {
  add(at(cur_.line) + "only 'def' is allowed inside struct, got " + util::Quote(cur_.literal));
}

// The try block ends at catch, finally or end, and the catch block at end or finally, so after
// them cur_ shows which clause follows.
ast::Statement* Parser::parseTryStatement() {
  Restore open(open_);
  ++open_;
  Opened opened(openers_, cur_);
  auto* stmt = make<ast::TryStatement>(cur_);
  if (!expectPeek(Kind::kNewline)) return stmt;
  stmt->try_block = parseBlock(Kind::kCatch, Kind::kFinally, Kind::kEnd);
  if (curTokenIs(Kind::kCatch)) {
    if (peekTokenIs(Kind::kIdent)) {
      nextToken();
      stmt->catch_var = parseIdentifier();
    }
    if (!expectPeek(Kind::kNewline)) return stmt;
    stmt->catch_block = parseBlock(Kind::kEnd, Kind::kFinally);
  }
  if (curTokenIs(Kind::kFinally)) {
    if (!expectPeek(Kind::kNewline)) return stmt;
    // Zeroing loop_depth_ makes `break` inside finally an error even when the try sits in a loop.
    ++finally_depth_;
    Restore loops(loop_depth_);
    loop_depth_ = 0;
    stmt->finally_block = parseBlock(Kind::kEnd);
    --finally_depth_;
  }
  if (stmt->catch_block == nullptr && stmt->finally_block == nullptr) {
    errorLine(stmt->line, "try requires catch or finally");
  }
  return stmt;
}

ast::Statement* Parser::parseImportStatement() {
  auto* stmt = make<ast::ImportStatement>(cur_);
  if (!expectPeek(Kind::kString)) return stmt;
  stmt->path = arena_->CopyText(cur_.literal);
  if (peekTokenIs(Kind::kAs)) {
    nextToken();
    if (!expectPeek(Kind::kIdent)) return stmt;
    stmt->alias = parseIdentifier();
  }
  // The name taken from the alias or derived from the path must be a plain identifier.
  if (!isValidIdent(stmt->Bind())) {
    add(at(stmt->line) + "cannot derive a name from " + util::Quote(stmt->path) +
        " \u2014 use 'as' to name the module");
  }
  return stmt;
}

// Always parses a value: there is no bare `throw`.
ast::Statement* Parser::parseThrowStatement() {
  auto* stmt = make<ast::ThrowStatement>(cur_);
  nextToken();
  stmt->value = parseExpression(kLowest);
  return stmt;
}

ast::Statement* Parser::parseExpressionStatement() {
  auto* stmt = make<ast::ExpressionStatement>(cur_);
  stmt->expression = parseExpression(kLowest);
  return stmt;
}

// ---- expressions ----

ast::Expression* Parser::parseExpression(int level) {
  Restore restore(nesting_);
  if (++nesting_ > kMaxNesting) {
    tooDeep();
    return nullptr;
  }
  ast::Expression* left;
  switch (cur_.type) {
    case Kind::kIdent:
      left = parseIdentifier();
      break;
    case Kind::kInt:
      left = parseIntegerLiteral();
      break;
    case Kind::kFloat:
      left = parseFloatLiteral();
      break;
    case Kind::kString:
      left = make<ast::StringLiteral>(cur_, arena_->CopyText(cur_.literal));
      break;
    case Kind::kTrue:
    case Kind::kFalse:
      left = make<ast::BooleanLiteral>(cur_, cur_.type == Kind::kTrue);
      break;
    case Kind::kNull:
      left = make<ast::NullLiteral>(cur_);
      break;
    case Kind::kBang:
    case Kind::kMinus:
    case Kind::kNot:
      left = parsePrefixExpression();
      break;
    case Kind::kLParen:
      left = parseGroupedExpression();
      break;
    case Kind::kLBracket:
      left = parseListLiteral();
      break;
    case Kind::kLBrace:
      left = parseDictLiteral();
      break;
    case Kind::kAwait:
      left = parseAwaitExpression();
      break;
    // Tokens with no prefix form yield nullptr; callers store it as the missing expression.
    default:
      noPrefixError();
      return nullptr;
  }
  // Example for `1 + 2 * 3` at kLowest: left is 1; `+` (8) > 1, so its right side is parsed at 8,
  // where left is 2 and `*` (9) > 8 gives 2 * 3; back here the line end is 1, not above 1, so the
  // result is 1 + (2 * 3).
  while (level < peekPrecedence()) {
    nextToken();
    left = parseInfix(left);
  }
  return left;
}

// Only kinds with a level above 1 get here; all but these four are plain binary operators.
ast::Expression* Parser::parseInfix(ast::Expression* left) {
  switch (cur_.type) {
    case Kind::kAssign:
      return parseAssignExpression(left);
    case Kind::kLParen:
      return parseCallExpression(left);
    case Kind::kLBracket:
      return parseIndexExpression(left);
    case Kind::kDot:
      return parseDotExpression(left);
    default:
      return parseInfixExpression(left);
  }
}

ast::Identifier* Parser::parseIdentifier() {
  return make<ast::Identifier>(cur_, util::Intern(cur_.literal));
}

// Base 10 into int64: a literal beyond its range, such as 9223372036854775808, or one not consumed
// entirely, is reported and yields nullptr.
ast::Expression* Parser::parseIntegerLiteral() {
  std::string_view lit = cur_.literal;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), value, 10);
  if (ec != std::errc() || end != lit.data() + lit.size()) {
    add(at(cur_.line) + "could not parse " + util::Quote(lit) + " as integer");
    return nullptr;
  }
  return make<ast::IntegerLiteral>(cur_, arena_->CopyText(lit), value);
}

ast::Expression* Parser::parseFloatLiteral() {
  std::string_view lit = cur_.literal;
  double value = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Literals have no sign or exponent: a value out of range is too large when its
    // integer part has a non-zero digit, and otherwise too small, which reads as zero.
    size_t point = lit.find('.');
    // Example: "000.5e" cannot occur, but a long "0.000…1" that underflows has only zeros before
    // the point, so it becomes 0; a huge "1000…0.0" has a non-zero digit there and is reported.
    bool large = lit.substr(0, point).find_first_not_of('0') != std::string_view::npos;
    if (!large) {
      value = 0;
      ec = std::errc();
      end = lit.data() + lit.size();
    }
  }
  if (ec != std::errc() || end != lit.data() + lit.size()) {
    add(at(cur_.line) + "could not parse " + util::Quote(lit) + " as float");
    return nullptr;
  }
  return make<ast::FloatLiteral>(cur_, arena_->CopyText(lit), value);
}

ast::Expression* Parser::parsePrefixExpression() {
  auto* expr = make<ast::PrefixExpression>(cur_, cur_.type, ast::TokenText(cur_.type));
  int level = cur_.type == Kind::kNot ? kNotOperand : kPrefix;
  nextToken();
  expr->right = parseExpression(level);
  return expr;
}

// No group node is made: the inner expression itself is returned, or nullptr when `)` is missing.
ast::Expression* Parser::parseGroupedExpression() {
  Restore open(open_);
  ++open_;
  nextToken();
  ast::Expression* inner = parseExpression(kLowest);
  if (!expectPeek(Kind::kRParen)) return nullptr;
  return inner;
}

ast::Expression* Parser::parseListLiteral() {
  auto* list = make<ast::ListLiteral>(cur_);
  list->elements = parseExpressionList(Kind::kRBracket);
  return list;
}

// After a comma the next token must start a key, so a trailing comma as in `{a: 1,}` is reported
// as an unexpected `}`.
ast::Expression* Parser::parseDictLiteral() {
  Restore open(open_);
  ++open_;
  auto* dict = make<ast::DictLiteral>(cur_);
  if (peekTokenIs(Kind::kRBrace)) {
    nextToken();
    return dict;
  }
  size_t start = pair_scratch_.size();
  for (;;) {
    nextToken();
    ast::Expression* key = parseExpression(kLowest);
    if (!expectPeek(Kind::kColon)) break;
    nextToken();
    ast::Expression* value = parseExpression(kLowest);
    pair_scratch_.push_back({key, value});
    if (!peekTokenIs(Kind::kComma)) {
      expectPeek(Kind::kRBrace);
      break;
    }
    nextToken();
  }
  dict->pairs = takeList(pair_scratch_, start);
  return dict;
}

ast::Expression* Parser::parseAwaitExpression() {
  auto* expr = make<ast::AwaitExpression>(cur_);
  nextToken();
  expr->value = parseExpression(kPrefix);
  return expr;
}

// The right side is parsed at the operator's own level, so equal operators group to the left: `a -
// b - c` is (a - b) - c.
ast::Expression* Parser::parseInfixExpression(ast::Expression* left) {
  auto* expr = make<ast::InfixExpression>(cur_, left, cur_.type, ast::TokenText(cur_.type));
  int level = curPrecedence();
  nextToken();
  expr->right = parseExpression(level);
  return expr;
}

// The three valid targets are rebuilt into dedicated assignment nodes reusing the target's parts;
// any other target is reported and nullptr returned without parsing a right side.
ast::Expression* Parser::parseAssignExpression(ast::Expression* left) {
  token::Token tok = cur_;
  ast::Expression* result = nullptr;
  ast::Expression** value = nullptr;
  if (left != nullptr && left->kind == ast::NodeKind::kIdentifier) {
    auto* a = make<ast::AssignExpression>(tok, left->As<ast::Identifier>());
    result = a;
    value = &a->value;
  } else if (left != nullptr && left->kind == ast::NodeKind::kPropertyExpression) {
    auto* p = left->As<ast::PropertyExpression>();
    auto* a = make<ast::PropertyAssignExpression>(tok, p->receiver, p->name);
    result = a;
    value = &a->value;
  } else if (left != nullptr && left->kind == ast::NodeKind::kIndexExpression) {
    auto* i = left->As<ast::IndexExpression>();
    auto* a = make<ast::IndexAssignExpression>(tok, i->left, i->index);
    result = a;
    value = &a->value;
  } else {
    errorLine(tok.line, "invalid assignment target");
    return nullptr;
  }
  nextToken();
  *value = parseExpression(kLowest);
  return result;
}

ast::Expression* Parser::parseCallExpression(ast::Expression* left) {
  auto* call = make<ast::CallExpression>(cur_, left);
  call->args = parseExpressionList(Kind::kRParen);
  return call;
}

ast::Expression* Parser::parseIndexExpression(ast::Expression* left) {
  Restore open(open_);
  ++open_;
  auto* expr = make<ast::IndexExpression>(cur_, left);
  nextToken();
  expr->index = parseExpression(kLowest);
  if (!expectPeek(Kind::kRBracket)) return nullptr;
  return expr;
}

// `.name(` becomes one MethodCallExpression instead of a call of a property; a missing name still
// yields a PropertyExpression, with no name.
ast::Expression* Parser::parseDotExpression(ast::Expression* left) {
  token::Token dot = cur_;
  if (!expectPeek(Kind::kIdent)) return make<ast::PropertyExpression>(dot, left);
  ast::Identifier* name = parseIdentifier();
  if (peekTokenIs(Kind::kLParen)) {
    nextToken();
    auto* call = make<ast::MethodCallExpression>(dot, left, name);
    call->args = parseExpressionList(Kind::kRParen);
    return call;
  }
  auto* prop = make<ast::PropertyExpression>(dot, left);
  prop->name = name;
  return prop;
}

// Two nextToken calls step over the comma onto the next item. As with dicts, a trailing comma is
// reported as an unexpected terminator.
ast::List<ast::Expression> Parser::parseExpressionList(Kind terminator) {
  Restore open(open_);
  ++open_;
  if (peekTokenIs(terminator)) {
    nextToken();
    return {};
  }
  size_t start = expr_scratch_.size();
  nextToken();
  ast::Expression* first = parseExpression(kLowest);
  expr_scratch_.push_back(first);
  while (peekTokenIs(Kind::kComma)) {
    nextToken();
    nextToken();
    ast::Expression* item = parseExpression(kLowest);
    expr_scratch_.push_back(item);
  }
  // A missing terminator is reported, but the items parsed so far are still returned.
  expectPeek(terminator);
  return takeList(expr_scratch_, start);
}

// ---- one-call form ----

ParseResult Parse(std::string_view source) {
  // Parses the whole source in one pass and copies out the program, the errors and the
  // end-of-input information.
  lexer::Lexer lx(source);
  Parser p(lx);
  ParseResult r;
  r.program = p.ParseProgram();
  r.errors = p.Errors();
  r.incomplete = p.Incomplete();
  r.unclosed = p.UnclosedAtEnd();
  return r;
}

}  // namespace roriv::parser
