// The parser: tokens to a syntax tree. A Pratt parser for expressions, one routine per
// statement form for the rest. It never stops at the first error: it records a message with
// a line, keeps what it could build and goes on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "lexer/lexer.h"
#include "token/token.h"

namespace roriv::parser {

// How deeply the parser recurses (nested expressions, blocks, elif chains), and how high a
// tree it hands out. Both are checked; deeper input is a parse error. A tree from a
// successful parse is therefore at most kMaxNesting nodes high, which every recursive walk
// over it (text form, evaluator, compiler) can rely on.
inline constexpr int kMaxNesting = 3000;

// A construct that the input ended inside: the message about it (an index into the error
// list) and the keyword that opened it (def, if, while, for, try, struct).
struct Unclosed {
  size_t error;
  token::Token opener;
};

class Parser {
 public:
  // Reads two tokens ahead. The lexer (and the text it reads) must outlive the parser, not
  // the tree: the tree keeps copies of every text it needs.
  explicit Parser(lexer::Lexer& lexer);

  // Parses the whole input. Always returns a program; Errors() tells whether it may be used.
  std::unique_ptr<ast::Program> ParseProgram();

  // The messages collected so far, each "line N: ...", in the order found.
  const std::vector<std::string>& Errors() const { return errors_; }
  // For each message about a block that the end of the input left open, the construct it
  // belongs to (the innermost one open then).
  const std::vector<Unclosed>& UnclosedAtEnd() const { return unclosed_; }
  // True when some error was caused by reaching the end of the input.
  bool Incomplete() const { return eof_error_; }

  // For a parse whose lexer reads from a lexer::Source, asked while the lexer waits for more
  // text (the parser is then fetching the token after cur_): true when ending the input there
  // would certainly leave a construct open, so that Incomplete() would be true. False means
  // "not known". `in_string`: the lexer is inside a string literal.
  bool EndLeavesOpen(bool in_string) const;

 private:
  using Kind = token::Kind;

  // cursor
  void nextToken();
  bool curTokenIs(Kind k) const { return cur_.type == k; }
  bool peekTokenIs(Kind k) const { return peek_.type == k; }
  bool expectPeek(Kind k);
  int peekPrecedence() const;
  int curPrecedence() const;

  // errors
  void eofErrorf(const std::string& message);
  void add(std::string message);
  [[gnu::noinline]] void peekError(Kind k);
  [[gnu::noinline]] void noPrefixError();
  [[gnu::noinline]] void errorLine(int line, std::string_view text);
  [[gnu::noinline]] void structMemberError();
  [[gnu::noinline]] void eofBlockError(Kind first);
  [[gnu::noinline]] void tooDeep();
  void checkHeight(const ast::Statement* stmt);

  // statements
  ast::Statement* parseStatement();
  ast::Statement* parseLetStatement();
  ast::Statement* parseReturnStatement();
  ast::DefStatement* parseDefStatement();
  ast::Statement* parseAsyncStatement();
  bool parseParameters();
  ast::IfStatement* parseIfStatement();
  ast::Statement* parseWhileStatement();
  ast::Statement* parseForStatement();
  ast::Statement* parseStructStatement();
  ast::Statement* parseTryStatement();
  ast::Statement* parseImportStatement();
  ast::Statement* parseThrowStatement();
  // A block ends at any of the terminators (kEOF: none); the first one is named when the
  // input ends inside it.
  ast::BlockStatement* parseBlock(Kind t1, Kind t2 = Kind::kEOF, Kind t3 = Kind::kEOF);
  ast::Statement* parseExpressionStatement();

  // expressions
  ast::Expression* parseExpression(int level);
  ast::Expression* parsePrefix();
  ast::Expression* parseInfix(ast::Expression* left);
  ast::Identifier* parseIdentifier();
  ast::Expression* parseIntegerLiteral();
  ast::Expression* parseFloatLiteral();
  ast::Expression* parsePrefixExpression();
  ast::Expression* parseGroupedExpression();
  ast::Expression* parseListLiteral();
  ast::Expression* parseDictLiteral();
  ast::Expression* parseAwaitExpression();
  ast::Expression* parseInfixExpression(ast::Expression* left);
  ast::Expression* parseAssignExpression(ast::Expression* left);
  ast::Expression* parseCallExpression(ast::Expression* left);
  ast::Expression* parseIndexExpression(ast::Expression* left);
  ast::Expression* parseDotExpression(ast::Expression* left);
  ast::List<ast::Expression> parseExpressionList(Kind terminator);

  template <class T, class... Args>
  T* make(Args&&... args) {
    return arena_->New<T>(std::forward<Args>(args)...);
  }
  // Moves the items pushed since `start` into the arena.
  template <class T>
  std::span<const T> takeList(std::vector<T>& scratch, size_t start) {
    auto list = arena_->CopyList(scratch.data() + start, scratch.size() - start);
    scratch.resize(start);
    return list;
  }

  lexer::Lexer& l_;
  std::vector<std::string> errors_;
  token::Token cur_;
  token::Token peek_;
  int loop_depth_ = 0;
  bool eof_error_ = false;
  int finally_depth_ = 0;

  std::vector<Unclosed> unclosed_;
  // The keywords of the block constructs being parsed, innermost last.
  std::vector<token::Token> openers_;

  std::unique_ptr<ast::Program> program_;
  ast::Arena* arena_;
  int nesting_ = 0;  // current recursion depth
  // Routines running now that end only at a token of their own (a closing bracket or the
  // "end" of a block statement): the input cannot end inside them without an end-of-input
  // error. `open_` counts bracketed lists and block statements, `blocks_` statement lists.
  int open_ = 0;
  int blocks_ = 0;
  bool abandoned_ = false;  // input too deep: the rest was skipped, no further messages
  std::vector<std::pair<const ast::Node*, int>> walk_;  // scratch for checkHeight
  // Lists under construction, one stack per element type, shared by all nesting levels.
  std::vector<ast::Statement*> stmt_scratch_;
  std::vector<ast::Expression*> expr_scratch_;
  std::vector<ast::Identifier*> ident_scratch_;
  std::vector<ast::DefStatement*> def_scratch_;
  std::vector<ast::DictPair> pair_scratch_;
};

// True when `name` can be bound by an import: ASCII letters, digits and underscores, not
// starting with a digit. Keywords pass.
bool isValidIdent(std::string_view name);

// Lexes and parses `source` in one go, for the runners.
struct ParseResult {
  std::unique_ptr<ast::Program> program;
  std::vector<std::string> errors;
  bool incomplete = false;
  std::vector<Unclosed> unclosed;  // the openers' literals point into the source text
};
ParseResult Parse(std::string_view source);

}  // namespace roriv::parser
