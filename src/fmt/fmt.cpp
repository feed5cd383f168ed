/*
 * Formats source by lexing it into tokens and comment spans, walking the tokens with a recursive
 * descent that mirrors the grammar to mark what each bracket and minus sign is, and laying out
 * each logical line as a document of text, breaks, groups and nests printed within kLineWidth.
 * Comments are tied to the first token after them: own-line ones go before lines or elements,
 * trailing ones after their token. Format refuses input with parse errors or a NUL byte outside a
 * string, then re-lexes and re-parses its result and rejects it unless tokens, comment texts and
 * the program's String() form are unchanged.
 */
#include "fmt/fmt.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ast/ast.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "token/token.h"

namespace roriv::fmt {

namespace {

using token::Kind;

// '\r' counts as blank, so a CRLF ending is trimmed from comments and does not stop a comment from
// counting as being on its own line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Columns a text takes: UTF-8 continuation bytes take none.
int widthOf(std::string_view s) {
  // Counts every byte whose top two bits are not 10; e.g. "é" (two bytes, the second a
  // continuation byte) is one column.
  int w = 0;
  for (char c : s) w += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return w;
}

// begin and end are byte offsets into the source, from the lexer's span; literal is the lexer's
// value, which sameTokens compares.
struct Tok {
  Kind kind;
  std::string_view literal;
  int line;
  size_t begin;
  size_t end;
};

// next_tok is the index of the first token that begins at or after the comment; a comment at the
// end of the input gets the EOF token's index.
struct Comment {
  size_t begin;
  size_t end;
  std::string_view text;  // from "#", trailing blanks removed
  bool own_line;          // nothing but blanks before it on its line
  size_t next_tok;        // the first token after it
};

// A source's tokens (NEWLINE included, EOF last) and comments. The lexer owns the literals.
struct Lexed {
  // Kept alive with the tokens because each Tok's literal view points into storage the lexer owns.
  std::unique_ptr<lexer::Lexer> lexer;
  std::vector<Tok> toks;
  std::vector<Comment> comments;
};

// Turns comment collection on before lexing and off after, so the spans cover exactly this pass;
// each span is then paired with the first token that begins at or after it.
void lex(std::string_view src, Lexed* out) {
  out->lexer = std::make_unique<lexer::Lexer>(src);
  std::vector<lexer::Lexer::Span> spans;
  out->lexer->CollectComments(&spans);
  for (;;) {
    token::Token t = out->lexer->NextToken();
    lexer::Lexer::Span sp = out->lexer->LastSpan();
    out->toks.push_back(Tok{t.type, t.literal, t.line, sp.begin, sp.end});
    if (t.type == Kind::kEOF) break;
  }
  out->lexer->CollectComments(nullptr);
  size_t k = 0;
  for (const lexer::Lexer::Span& sp : spans) {
    std::string_view text = src.substr(sp.begin, sp.end - sp.begin);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    size_t p = sp.begin;
    while (p > 0 && isBlank(src[p - 1])) --p;
    while (k + 1 < out->toks.size() && out->toks[k].begin < sp.begin) ++k;
    // own_line: after stepping back over blanks, p is at the start of the input or just after a
    // line feed.
    out->comments.push_back(Comment{sp.begin, sp.end, text, p == 0 || src[p - 1] == '\n', k});
  }
}

// A string token that the input ended inside (no closing quote): nothing may follow it.
bool unterminated(std::string_view raw) {
  // raw starts with the opening quote, so scanning starts at 1; a backslash skips the byte after
  // it, so an escaped quote does not end the string, while a quote or a NUL byte does.
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      ++i;
    } else if (raw[i] == '"' || raw[i] == '\0') {
      return false;
    }
  }
  return true;
}

// What an opening bracket or a "-" / "!" is, as the expression around it decides.
enum Role : uint8_t { kNone, kUnary, kCall, kParen, kIndex, kList, kDict };

// The layout document of one logical line: text, possible line breaks, groups that break
// together, and nesting. A group is laid out flat when it fits in the rest of the line and
// holds no forced break; otherwise each of its own line breaks becomes a line feed.
struct Node {
  // kText writes its text; kSoft is nothing when flat and a line feed when broken; kSpace is a
  // space flat and a line feed broken; kHard is always a line feed; kConcat writes its kids in
  // order; kNest writes them one indent deeper; kGroup chooses flat or broken for the breaks below
  // it.
  enum Type : uint8_t { kText, kSoft, kSpace, kHard, kConcat, kNest, kGroup } type;
  // Set on kHard nodes and propagated upward by add(), so any group holding a comment's forced
  // break is never laid out flat.
  bool hard = false;  // holds a forced break
  std::string_view text;
  std::vector<int> kids;
};

class Formatter {
 public:
  // role_ and match_ have one slot per token; a match_ entry of 0 means no closing bracket was
  // recorded for that index.
  Formatter(std::string_view src, const Lexed& lx)
      : src_(src),
        toks_(lx.toks),
        comments_(lx.comments),
        role_(toks_.size(), kNone),
        match_(toks_.size(), 0) {}

  // Lays the program out into *out. False (with *why) when the tokens do not follow the
  // grammar as expected; that cannot happen for a program that parsed.
  bool Run(std::string* out, std::string* why);

 private:
  // Indexes past the end read the last token (EOF), so lookahead past the stream sees EOF instead
  // of running off the vector.
  const Tok& at(size_t i) const { return toks_[std::min(i, toks_.size() - 1)]; }
  Kind kind(size_t i) const { return at(i).kind; }
  std::string_view raw(size_t i) const {
    const Tok& t = at(i);
    return src_.substr(t.begin, t.end - t.begin);
  }
  // Only the first failure's reason is kept; once ok_ is false, the walking functions return early
  // and the statement loop stops.
  void fail(std::string why) {
    if (ok_) why_ = std::move(why);
    ok_ = false;
  }
  // Returns i + 1 even on a mismatch; the walk stops because ok_ became false, not because of the
  // index.
  size_t expect(size_t i, Kind k) {
    if (kind(i) != k) fail("line " + std::to_string(at(i).line) + ": unexpected token");
    return i + 1;
  }

  // Expressions: each returns the index after what it read and marks roles on the way.
  size_t expr(size_t i, int depth);
  size_t list(size_t open, Kind close, int depth);
  size_t dict(size_t open, int depth);

  // Statements.
  void statements(int indent, Kind t1, Kind t2 = Kind::kEOF, Kind t3 = Kind::kEOF);
  void statement(int indent);
  void header(size_t b, int indent, bool closes);
  void closer(Kind k, int indent);

  // Output.
  void emitLine(size_t b, size_t e, int indent, bool closes);
  void ownComment(const Comment& c, int indent);
  bool blankBefore(size_t begin) const;

  // Documents.
  int node(Node::Type t, std::string_view text = {});
  void add(int parent, int kid);
  void text(int parent, std::string_view s) { add(parent, node(Node::kText, s)); }
  int seq(size_t b, size_t e, bool comments_first);
  void group(int parent, size_t open, size_t close);
  void ownCommentsAt(int parent, size_t j);
  void trailingCommentsAt(int parent, size_t j);
  size_t elementEnd(size_t k, size_t close) const;
  bool spaced(size_t p, size_t c) const;
  void print(int root, int indent);
  bool fits(int next, const std::vector<std::pair<int, int>>& rest, int width) const;
  void newline(int indent);
  void put(std::string_view s);

  std::string_view src_;
  const std::vector<Tok>& toks_;
  const std::vector<Comment>& comments_;
  std::vector<uint8_t> role_;
  std::vector<size_t> match_;
  std::vector<size_t> first_comment_;  // comments before token j: [first_[j], first_[j+1])
  std::vector<bool> comment_done_;
  bool ok_ = true;
  std::string why_;

  size_t i_ = 0;   // statement cursor
  size_t ci_ = 0;  // next comment not yet written
  size_t prev_end_ = 0;
  bool block_start_ = true;
  size_t line_end_ = 0;  // the token after the line being laid out
  std::string out_;

  std::vector<Node> nodes_;
  // printer state
  int col_ = 0;
  bool pending_ = false;
  int pending_indent_ = 0;
};

bool isOpen(Kind k) { return k == Kind::kLParen || k == Kind::kLBracket || k == Kind::kLBrace; }
bool isClose(Kind k) { return k == Kind::kRParen || k == Kind::kRBracket || k == Kind::kRBrace; }

bool isBinary(Kind k) {
  switch (k) {
    case Kind::kPlus:
    case Kind::kMinus:
    case Kind::kAsterisk:
    case Kind::kSlash:
    case Kind::kPercent:
    case Kind::kEq:
    case Kind::kNotEq:
    case Kind::kLt:
    case Kind::kGt:
    case Kind::kLtEq:
    case Kind::kGtEq:
    case Kind::kAnd:
    case Kind::kOr:
    case Kind::kAssign:
      return true;
    default:
      return false;
  }
}

// Reads operand, postfix operators and then, if a binary operator follows, loops for the next
// operand; precedence does not matter, since only the extent of the expression and the roles
// inside it are needed. The depth check bounds recursion on deeply nested brackets.
size_t Formatter::expr(size_t i, int depth) {
  if (depth > parser::kMaxNesting + 10) {
    fail("nesting too deep");
    return i;
  }
  for (;;) {
    if (!ok_) return i;
    // operand: prefix operators, then a primary
    for (;;) {
      Kind k = kind(i);
      // "-" and "!" are marked kUnary so spaced() puts no space after them; "not" and "await" are
      // words and keep the space, e.g. "not x" but "-x".
      if (k == Kind::kMinus || k == Kind::kBang) {
        role_[i++] = kUnary;
      } else if (k == Kind::kNot || k == Kind::kAwait) {
        ++i;
      } else {
        break;
      }
    }
    // A bracket in operand position is a parenthesis, a list literal or a dictionary literal; the
    // same brackets after an operand are calls and indexes below.
    switch (kind(i)) {
      case Kind::kLParen:
        role_[i] = kParen;
        i = expect(expr(i + 1, depth + 1), Kind::kRParen);
        break;
      case Kind::kLBracket:
        role_[i] = kList;
        i = list(i, Kind::kRBracket, depth + 1);
        break;
      case Kind::kLBrace:
        role_[i] = kDict;
        i = dict(i, depth + 1);
        break;
      case Kind::kIdent:
      case Kind::kInt:
      case Kind::kFloat:
      case Kind::kString:
      case Kind::kTrue:
      case Kind::kFalse:
      case Kind::kNull:
        ++i;
        break;
      default:
        fail("line " + std::to_string(at(i).line) + ": expression expected");
        return i;
    }
    // calls, indexes, properties and method calls
    for (;;) {
      if (!ok_) return i;
      Kind k = kind(i);
      // Marking calls and indexes makes spaced() put no space before the bracket, e.g. "f(x)" and
      // "a[0]".
      if (k == Kind::kLParen) {
        role_[i] = kCall;
        i = list(i, Kind::kRParen, depth + 1);
      } else if (k == Kind::kLBracket) {
        role_[i] = kIndex;
        i = expect(expr(i + 1, depth + 1), Kind::kRBracket);
      } else if (k == Kind::kDot) {
        i = expect(i + 1, Kind::kIdent);
      } else {
        break;
      }
    }
    // kAssign counts as binary, so an assignment statement such as "a.b = c" is read as one
    // expression.
    if (!isBinary(kind(i))) return i;
    ++i;
  }
}

// Shared by list literals, call arguments and def parameter lists: comma-separated expressions,
// with the empty case returning just past the closing bracket.
size_t Formatter::list(size_t open, Kind close, int depth) {
  size_t i = open + 1;
  if (kind(i) == close) return i + 1;
  for (;;) {
    i = expr(i, depth);
    if (!ok_ || kind(i) != Kind::kComma) break;
    ++i;
  }
  return expect(i, close);
}

// Each entry is key ":" value; a missing colon fails before the value is read.
size_t Formatter::dict(size_t open, int depth) {
  size_t i = open + 1;
  if (kind(i) == Kind::kRBrace) return i + 1;
  for (;;) {
    i = expect(expr(i, depth), Kind::kColon);
    if (!ok_) return i;
    i = expr(i, depth);
    if (!ok_ || kind(i) != Kind::kComma) break;
    ++i;
  }
  return expect(i, Kind::kRBrace);
}

// Stops at EOF or at one of up to three block-ending keywords, the unused ones defaulting to kEOF.
// The "no progress" check stops the loop if a statement consumed nothing.
void Formatter::statements(int indent, Kind t1, Kind t2, Kind t3) {
  for (;;) {
    while (kind(i_) == Kind::kNewline) ++i_;
    Kind k = kind(i_);
    if (!ok_ || k == Kind::kEOF || k == t1 || k == t2 || k == t3) return;
    size_t before = i_;
    statement(indent);
    if (i_ <= before) fail("no progress");
  }
}

// A block header must end with a line break; the header is emitted, the NEWLINE consumed, and
// block_start_ keeps a blank line from being written before the block's first statement.
void Formatter::header(size_t b, int indent, bool closes) {
  if (!ok_) return;
  if (kind(i_) != Kind::kNewline) {
    fail("line " + std::to_string(at(i_).line) + ": line break expected");
    return;
  }
  emitLine(b, i_, indent, closes);
  ++i_;
  block_start_ = true;
}

// closes is true so that own-line comments just before the closing keyword are indented with the
// block they close.
void Formatter::closer(Kind k, int indent) {
  if (!ok_) return;
  size_t b = i_;
  i_ = expect(i_, k);
  if (ok_) emitLine(b, i_, indent, true);
}

// Compound statements emit their header and closing keyword lines themselves and return; simple
// statements break out of the switch to emit their whole line at the end.
void Formatter::statement(int indent) {
  size_t b = i_;
  switch (kind(b)) {
    case Kind::kLet:
      i_ = expr(expect(expect(b + 1, Kind::kIdent), Kind::kAssign), 0);
      break;
    case Kind::kReturn: {
      i_ = b + 1;
      Kind k = kind(i_);
      // A bare "return" is followed by a line break, the end of input or "end"; anything else is
      // its value.
      if (k != Kind::kNewline && k != Kind::kEOF && k != Kind::kEnd) i_ = expr(i_, 0);
      break;
    }
    case Kind::kThrow:
      i_ = expr(b + 1, 0);
      break;
    case Kind::kBreak:
    case Kind::kContinue:
      i_ = b + 1;
      break;
    case Kind::kImport:
      i_ = expect(b + 1, Kind::kString);
      if (kind(i_) == Kind::kAs) i_ = expect(i_ + 1, Kind::kIdent);
      break;
    case Kind::kAsync:
    case Kind::kDef: {
      size_t d = kind(b) == Kind::kAsync ? b + 1 : b;
      size_t open = expect(expect(d, Kind::kDef), Kind::kIdent);
      // The parameter list is marked like call arguments so it becomes a breakable group with no
      // space before "(".
      if (kind(open) == Kind::kLParen) role_[open] = kCall;
      i_ = list(open, Kind::kRParen, 0);
      header(b, indent, false);
      statements(indent + 1, Kind::kEnd);
      closer(Kind::kEnd, indent);
      return;
    }
    case Kind::kIf:
      i_ = expr(b + 1, 0);
      header(b, indent, false);
      statements(indent + 1, Kind::kEnd, Kind::kElif, Kind::kElse);
      // elif and else headers are emitted with closes true: no blank line before them, and
      // comments before them stay inside the previous branch.
      while (ok_ && kind(i_) == Kind::kElif) {
        size_t h = i_;
        i_ = expr(h + 1, 0);
        header(h, indent, true);
        statements(indent + 1, Kind::kEnd, Kind::kElif, Kind::kElse);
      }
      if (ok_ && kind(i_) == Kind::kElse) {
        size_t h = i_++;
        header(h, indent, true);
        statements(indent + 1, Kind::kEnd);
      }
      closer(Kind::kEnd, indent);
      return;
    case Kind::kWhile:
      i_ = expr(b + 1, 0);
      header(b, indent, false);
      statements(indent + 1, Kind::kEnd);
      closer(Kind::kEnd, indent);
      return;
    case Kind::kFor:
      i_ = expr(expect(expect(b + 1, Kind::kIdent), Kind::kIn), 0);
      header(b, indent, false);
      statements(indent + 1, Kind::kEnd);
      closer(Kind::kEnd, indent);
      return;
    case Kind::kStruct:
      i_ = expect(b + 1, Kind::kIdent);
      header(b, indent, false);
      statements(indent + 1, Kind::kEnd);
      closer(Kind::kEnd, indent);
      return;
    case Kind::kTry:
      i_ = b + 1;
      header(b, indent, false);
      statements(indent + 1, Kind::kCatch, Kind::kFinally, Kind::kEnd);
      if (ok_ && kind(i_) == Kind::kCatch) {
        size_t h = i_++;
        // The caught error's name is optional, e.g. "catch" alone or "catch e".
        if (kind(i_) == Kind::kIdent) ++i_;
        header(h, indent, true);
        statements(indent + 1, Kind::kEnd, Kind::kFinally);
      }
      if (ok_ && kind(i_) == Kind::kFinally) {
        size_t h = i_++;
        header(h, indent, true);
        statements(indent + 1, Kind::kEnd);
      }
      closer(Kind::kEnd, indent);
      return;
    default:
      // Any other statement is an expression statement, including assignments.
      i_ = expr(b, 0);
      break;
  }
  if (ok_) emitLine(b, i_, indent, false);
}

// Keeps one blank line wherever the source had two or more line feeds between the previous written
// item and this one; never at the start of a block or of the output.
bool Formatter::blankBefore(size_t begin) const {
  if (block_start_ || out_.empty()) return false;
  int feeds = 0;
  for (size_t p = prev_end_; p < begin && p < src_.size(); ++p) feeds += src_[p] == '\n';
  return feeds >= 2;
}

void Formatter::ownComment(const Comment& c, int indent) {
  if (blankBefore(c.begin)) out_ += '\n';
  // Two spaces per indent level, the same unit emitLine and the printer use.
  out_.append(2 * static_cast<size_t>(indent), ' ');
  out_ += c.text;
  out_ += '\n';
  prev_end_ = c.end;
  block_start_ = false;
}

void Formatter::emitLine(size_t b, size_t e, int indent, bool closes) {
  // Comments on lines of their own before the line. Those before a closing keyword belong
  // to the block it closes.
  while (ci_ < comments_.size() && comments_[ci_].next_tok <= b) {
    // An own-line comment whose next token is this line's first token, or an earlier one, is
    // written first; for a closing line it is indented one level deeper.
    if (!comment_done_[ci_]) ownComment(comments_[ci_], closes ? indent + 1 : indent);
    comment_done_[ci_++] = true;
  }
  // Lines that close or continue a block (end, elif, else, catch, finally) never get a blank line
  // before them.
  if (!closes && blankBefore(at(b).begin)) out_ += '\n';
  out_.append(2 * static_cast<size_t>(indent), ' ');
  line_end_ = e;
  nodes_.clear();
  // The document is rebuilt for each line; nodes_ only holds the current line's nodes, so node
  // indexes are valid only until the next emitLine.
  int root = seq(b, e, false);
  col_ = 2 * indent;
  pending_ = false;
  print(root, indent);
  // Records where the line's last token ends, so blankBefore counts line feeds from there to the
  // next item.
  prev_end_ = at(e - 1).end;
  // A comment after the line's last token stays after it.
  while (ci_ < comments_.size() && comments_[ci_].next_tok <= e) {
    const Comment& c = comments_[ci_];
    // Only a comment lying right before token e and on the same line as the line's last token is
    // written here; an own-line comment ends the loop and is left for the next line.
    if (!comment_done_[ci_] && c.next_tok == e && !c.own_line) {
      out_ += "  ";
      out_ += c.text;
      prev_end_ = c.end;
      comment_done_[ci_] = true;
    }
    if (!comment_done_[ci_]) break;  // on a line of its own: written before the next line
    ++ci_;
  }
  out_ += '\n';
  block_start_ = false;
}

int Formatter::node(Node::Type t, std::string_view text) {
  // Only kHard nodes start out hard; other nodes become hard through add().
  Node n{t, t == Node::kHard, text, {}};
  nodes_.push_back(std::move(n));
  return static_cast<int>(nodes_.size() - 1);
}

void Formatter::add(int parent, int kid) {
  nodes_[parent].kids.push_back(kid);
  if (nodes_[kid].hard) nodes_[parent].hard = true;
}

// Own-line comments before token j, each on a line of its own.
void Formatter::ownCommentsAt(int parent, size_t j) {
  // A forced break before and after each comment puts it on a line of its own; newline() folds
  // these breaks with any element break next to them.
  for (size_t c = first_comment_[j]; c < first_comment_[j + 1]; ++c) {
    if (comment_done_[c] || !comments_[c].own_line) continue;
    add(parent, node(Node::kHard));
    text(parent, comments_[c].text);
    add(parent, node(Node::kHard));
    comment_done_[c] = true;
  }
}

// Comments after token j - 1 on its line (they come before token j).
void Formatter::trailingCommentsAt(int parent, size_t j) {
  // At the line's end the trailing comment is left for emitLine, which writes it after the line's
  // last token.
  if (j >= line_end_) return;  // the line's own trailing comment is written after it
  for (size_t c = first_comment_[j]; c < first_comment_[j + 1]; ++c) {
    if (comment_done_[c] || comments_[c].own_line) continue;
    // Two spaces, then the comment, then a forced break, so the next token does not end up inside
    // the comment.
    text(parent, "  ");
    text(parent, comments_[c].text);
    add(parent, node(Node::kHard));
    comment_done_[c] = true;
  }
}

size_t Formatter::elementEnd(size_t k, size_t close) const {
  while (k < close && kind(k) != Kind::kComma) k = isOpen(kind(k)) ? match_[k] + 1 : k + 1;
  return std::min(k, close);
}

// No space after an opening bracket, a dot or a unary sign, and none before a closing bracket, a
// comma, a colon, a dot or a call or index bracket; e.g. "x.f(a, -b)[0]".
bool Formatter::spaced(size_t p, size_t c) const {
  Kind pk = kind(p), ck = kind(c);
  if (isOpen(pk) || pk == Kind::kDot || role_[p] == kUnary) return false;
  if (isClose(ck) || ck == Kind::kComma || ck == Kind::kColon || ck == Kind::kDot) return false;
  if (role_[c] == kCall || role_[c] == kIndex) return false;
  return true;
}

// comments_first is set inside brackets, so own-line comments before the first token inside are
// kept; at a line's start emitLine has already written them.
int Formatter::seq(size_t b, size_t e, bool comments_first) {
  int c = node(Node::kConcat);
  size_t j = b;
  while (j < e) {
    if (j > b || comments_first) ownCommentsAt(c, j);
    if (j > b && spaced(j - 1, j)) text(c, " ");
    size_t last = j;
    // Only a bracket whose match lies after it and inside this range is nested; any other bracket
    // is written as plain text.
    if (isOpen(kind(j)) && match_[j] > j && match_[j] < e) {
      size_t m = match_[j];
      // Calls, lists and dictionaries become breakable groups; parentheses and indexes become
      // nests without breaks of their own, so they spread over lines only when they hold a forced
      // break.
      if (role_[j] == kCall || role_[j] == kList || role_[j] == kDict) {
        group(c, j, m);
      } else {
        text(c, raw(j));
        int n = node(Node::kNest);
        trailingCommentsAt(n, j + 1);
        add(n, seq(j + 1, m, true));
        ownCommentsAt(n, m);
        add(c, n);
        text(c, raw(m));
      }
      last = m;
    } else {
      text(c, raw(j));
    }
    // Picks up comments that trail the bracket's closing token or the plain token just written.
    trailingCommentsAt(c, last + 1);
    j = last + 1;
  }
  return c;
}

// A breakable bracket: flat, or one element per line with the brackets on the lines around.
void Formatter::group(int parent, size_t open, size_t close) {
  int g = node(Node::kGroup);
  text(g, raw(open));
  trailingCommentsAt(g, open + 1);
  int n = node(Node::kNest);
  if (open + 1 < close) {
    // Broken, the soft break puts the first element on a new line one level in; each comma is
    // followed by a kSpace, which is ", " flat and a line feed broken.
    add(n, node(Node::kSoft));
    size_t k = open + 1;
    for (;;) {
      ownCommentsAt(n, k);
      size_t ee = elementEnd(k, close);
      add(n, seq(k, ee, false));
      if (ee >= close) break;
      ownCommentsAt(n, ee);  // before the comma
      text(n, raw(ee));
      trailingCommentsAt(n, ee + 1);
      add(n, node(Node::kSpace));
      k = ee + 1;
    }
  }
  ownCommentsAt(n, close);
  add(g, n);
  // The soft break before the closing bracket exists only for a non-empty bracket, so "[]" and
  // "f()" always stay together.
  if (open + 1 < close) add(g, node(Node::kSoft));
  text(g, raw(close));
  add(parent, g);
}

void Formatter::put(std::string_view s) {
  // With a line feed pending, text of spaces only is dropped, so a broken line never starts with
  // the space meant to follow a token.
  if (pending_ && s.find_first_not_of(' ') == std::string_view::npos) return;  // no indent + blank
  if (pending_) {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    out_ += '\n';
    out_.append(2 * static_cast<size_t>(pending_indent_), ' ');
    col_ = 2 * pending_indent_;
    pending_ = false;
  }
  out_ += s;
  size_t nl = s.rfind('\n');
  // When s holds a line feed, the column restarts from the width of the text after the last one.
  col_ = nl == std::string_view::npos ? col_ + widthOf(s) : widthOf(s.substr(nl + 1));
}

// Line feeds in a row fold into one: a forced break after a comment and the element break
// after it make a single line feed, at the indentation of the later.
void Formatter::newline(int indent) {
  // Only records the break; several breaks in a row become one line feed, at the indent of the
  // last one.
  pending_ = true;
  pending_indent_ = indent;
}

// Simulates printing `next` flat and then the commands still on the print stack in their own
// modes, taken from its back (the next to print); true when a line break or the end is reached
// before the width goes below zero. E.g. with width 5, "[1, 2]" (6 columns) gives false.
bool Formatter::fits(int next, const std::vector<std::pair<int, int>>& rest, int width) const {
  // Commands: node and mode (1 flat, 0 broken).
  std::vector<std::pair<int, int>> todo{{next, 1}};
  size_t r = rest.size();
  while (width >= 0) {
    if (todo.empty()) {
      if (r == 0) return true;
      const auto& [n, packed] = rest[--r];
      todo.push_back({n, packed & 1});
      continue;
    }
    auto [id, flat] = todo.back();
    todo.pop_back();
    const Node& n = nodes_[id];
    switch (n.type) {
      case Node::kText: {
        size_t nl = n.text.find('\n');
        // Text holding a line feed ends the measured line; only its part before the line feed must
        // fit.
        if (nl != std::string_view::npos) return widthOf(n.text.substr(0, nl)) <= width;
        width -= widthOf(n.text);
        break;
      }
      case Node::kSoft:
      case Node::kSpace:
        if (!flat) return true;
        width -= n.type == Node::kSpace;
        break;
      case Node::kHard:
        return true;
      case Node::kGroup:
        // A group holding a forced break is measured broken even inside a flat one, so its first
        // break ends the measurement.
        if (n.hard) flat = 0;
        [[fallthrough]];
      case Node::kConcat:
      case Node::kNest:
        for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) todo.push_back({*it, flat});
        break;
    }
  }
  return false;
}

void Formatter::print(int root, int indent) {
  // Commands: node and (indent << 1 | flat).
  std::vector<std::pair<int, int>> stack{{root, indent << 1}};
  while (!stack.empty()) {
    auto [id, packed] = stack.back();
    stack.pop_back();
    int ind = packed >> 1;
    bool flat = packed & 1;
    const Node& n = nodes_[id];
    switch (n.type) {
      case Node::kText:
        put(n.text);
        break;
      case Node::kSoft:
      case Node::kSpace:
        if (flat) {
          if (n.type == Node::kSpace) put(" ");
        } else {
          newline(ind);
        }
        break;
      case Node::kHard:
        newline(ind);
        break;
      case Node::kGroup:
        // Only a group met in broken mode decides; inside a flat parent every group stays flat,
        // and a group holding a forced break stays broken.
        if (!flat && !n.hard) {
          // Measure the group flat, then the rest of the line up to its next break.
          std::vector<std::pair<int, int>> rest;
          for (const auto& [sid, spacked] : stack) rest.push_back({sid, spacked & 1});
          int gid = id;
          // The room left is kLineWidth minus the current column or, when a line feed is pending,
          // minus the indent it will start at.
          flat = fits(gid, rest, kLineWidth - (pending_ ? 2 * pending_indent_ : col_));
        }
        [[fallthrough]];
      case Node::kConcat:
        for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) {
          // Kids are pushed in reverse so they come off the stack in source order.
          stack.push_back({*it, ind << 1 | flat});
        }
        break;
      case Node::kNest:
        for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) {
          stack.push_back({*it, (ind + 1) << 1 | flat});
        }
        break;
    }
  }
}

bool Formatter::Run(std::string* out, std::string* why) {
  // Matching brackets (a program that parsed has them all matched).
  std::vector<size_t> open;
  // A closing bracket with no opener is skipped; an opener left without a match keeps match_ 0,
  // which seq treats as plain text.
  for (size_t i = 0; i < toks_.size(); ++i) {
    if (isOpen(toks_[i].kind)) {
      open.push_back(i);
    } else if (isClose(toks_[i].kind) && !open.empty()) {
      match_[open.back()] = i;
      open.pop_back();
    }
  }
  // Starts every slot at comments_.size(), records each token's lowest comment index, then takes
  // suffix minima, so [first_comment_[j], first_comment_[j + 1]) holds exactly the comments whose
  // next_tok is j. E.g. next_tok values 2, 2, 5 give first_comment_[2] = 0, slots 3 to 5 = 2 and
  // slot 6 = 3.
  first_comment_.assign(toks_.size() + 1, comments_.size());
  for (size_t c = comments_.size(); c-- > 0;) first_comment_[comments_[c].next_tok] = c;
  for (size_t j = toks_.size(); j-- > 0;) {
    first_comment_[j] = std::min(first_comment_[j], first_comment_[j + 1]);
  }
  comment_done_.assign(comments_.size(), false);

  statements(0, Kind::kEOF);
  // Tokens left after the top-level statements mean the walk disagreed with the grammar.
  if (ok_ && kind(i_) != Kind::kEOF) fail("line " + std::to_string(at(i_).line) + ": stray token");
  if (!ok_) {
    *why = why_;
    return false;
  }
  // Comments after the last statement.
  for (; ci_ < comments_.size(); ++ci_) {
    // Comments after the last statement go at indent 0, keeping one blank line where the source
    // had one.
    if (!comment_done_[ci_]) ownComment(comments_[ci_], 0);
    comment_done_[ci_] = true;
  }
  // A string that the input ended inside takes everything up to the end: no line feed after.
  size_t last = toks_.size() >= 2 ? toks_.size() - 2 : 0;
  if (toks_.size() >= 2 && toks_[last].kind == Kind::kString && toks_[last].end == src_.size() &&
      unterminated(raw(last)) && !out_.empty() && out_.back() == '\n') {
    out_.pop_back();
  }
  *out = std::move(out_);
  return true;
}

// The token stream without NEWLINE tokens, kinds and literals.
bool sameTokens(const Lexed& a, const Lexed& b) {
  // NEWLINE tokens are skipped because formatting moves line breaks; everything else must match
  // kind for kind and literal for literal.
  auto next = [](const Lexed& l, size_t i) {
    while (l.toks[i].kind == Kind::kNewline) ++i;
    return i;
  };
  size_t i = next(a, 0), j = next(b, 0);
  for (;;) {
    const Tok& x = a.toks[i];
    const Tok& y = b.toks[j];
    if (x.kind != y.kind || x.literal != y.literal) return false;
    if (x.kind == Kind::kEOF) return true;
    i = next(a, i + 1);
    j = next(b, j + 1);
  }
}

// Compares only the texts and their order; where the comments sit may change.
bool sameComments(const Lexed& a, const Lexed& b) {
  if (a.comments.size() != b.comments.size()) return false;
  for (size_t i = 0; i < a.comments.size(); ++i) {
    if (a.comments[i].text != b.comments[i].text) return false;
  }
  return true;
}

}  // namespace

Result Format(std::string_view source) {
  Result r;
  // Input that fails to parse is returned with the parser's messages and is not formatted.
  parser::ParseResult parsed = parser::Parse(source);
  if (!parsed.errors.empty()) {
    r.status = Result::Status::kParseError;
    r.errors = std::move(parsed.errors);
    return r;
  }
  Lexed before;
  lex(source, &before);
  const Tok& eof = before.toks.back();
  // The EOF token starting before the end of the input means lexing stopped early and the rest of
  // the source would be lost.
  if (eof.begin < source.size()) {
    // The lexer stops at a NUL byte outside a string; what follows it would be lost.
    r.status = Result::Status::kRefused;
    r.errors.push_back("line " + std::to_string(eof.line) +
                       ": a NUL byte outside a string ends the program here; the rest would be "
                       "lost");
    return r;
  }
  std::string text;
  std::string why;
  // Layout failing is reported as internal, since a program that parsed should always be walked
  // successfully.
  if (!Formatter(source, before).Run(&text, &why)) {
    r.status = Result::Status::kInternal;
    r.errors.push_back("layout failed: " + why);
    return r;
  }
  // The checks: same tokens, same comments, same program.
  Lexed after;
  lex(text, &after);
  std::string failed;
  if (!sameTokens(before, after)) {
    failed = "the tokens changed";
  } else if (!sameComments(before, after)) {
    failed = "the comments changed";
  } else {
    parser::ParseResult reparsed = parser::Parse(text);
    if (!reparsed.errors.empty()) {
      failed = "the result does not parse: " + reparsed.errors.front();
    } else if (reparsed.program->String() != parsed.program->String()) {
      failed = "the result is another program";
    }
  }
  if (!failed.empty()) {
    r.status = Result::Status::kInternal;
    r.errors.push_back(failed);
    return r;
  }
  r.text = std::move(text);
  return r;
}

}  // namespace roriv::fmt
