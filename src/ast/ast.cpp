#include "ast/ast.h"

#include <array>
#include <cstring>

#include "util/utf8.h"

namespace roriv::ast {

namespace {

constexpr size_t kChunkSize = 64 * 1024;

template <class T>
void appendJoined(std::string& out, std::span<T* const> items, std::string_view sep) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    if (items[i] != nullptr) items[i]->AppendString(out);
  }
}

void appendOpt(std::string& out, const Node* node) {
  if (node != nullptr) node->AppendString(out);
}

void appendName(std::string& out, const Identifier* id) {
  if (id != nullptr) out += id->Text();
}

// The literal a token of `kind` has when the lexer makes it: the keyword in lower case,
// the operator itself, or the NEWLINE literal.
std::string_view fixedLiteral(token::Kind kind) {
  static const auto* table = [] {
    auto* t = new std::array<std::string, static_cast<size_t>(token::Kind::kCount)>;
    for (size_t i = 0; i < t->size(); ++i) {
      auto k = static_cast<token::Kind>(i);
      std::string text(token::KindName(k));
      if (k >= token::Kind::kLet) {
        for (char& c : text) c = static_cast<char>(c - 'A' + 'a');
      } else if (k == token::Kind::kNewline) {
        text = "\\n";
      } else if (k < token::Kind::kAssign) {
        text.clear();
      }
      (*t)[i] = std::move(text);
    }
    return t;
  }();
  return (*table)[static_cast<size_t>(kind)];
}

}  // namespace

std::string_view NodeKindName(NodeKind kind) {
  static constexpr std::string_view kNames[] = {
#define RORIV_AST_NAME(name) #name,
      RORIV_AST_NODE_KINDS(RORIV_AST_NAME)
#undef RORIV_AST_NAME
  };
  size_t i = static_cast<size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : "Node";
}

std::string Node::String() const {
  std::string out;
  AppendString(out);
  return out;
}

std::string_view Node::TokenLiteral() const {
  switch (kind) {
    case NodeKind::kIdentifier:
      return As<Identifier>()->Text();
    case NodeKind::kIntegerLiteral:
      return As<IntegerLiteral>()->literal;
    case NodeKind::kFloatLiteral:
      return As<FloatLiteral>()->literal;
    case NodeKind::kStringLiteral:
      return As<StringLiteral>()->value;
    default:
      return fixedLiteral(token_type);
  }
}

void Node::AppendString(std::string& out) const {
  switch (kind) {
    case NodeKind::kLetStatement: {
      auto* n = As<LetStatement>();
      out += "let ";
      appendName(out, n->name);
      out += " = ";
      appendOpt(out, n->value);
      return;
    }
    case NodeKind::kReturnStatement: {
      auto* n = As<ReturnStatement>();
      out += "return";
      if (n->value != nullptr) {
        out += ' ';
        n->value->AppendString(out);
      }
      return;
    }
    case NodeKind::kExpressionStatement:
      appendOpt(out, As<ExpressionStatement>()->expression);
      return;
    case NodeKind::kBlockStatement:
      appendJoined(out, As<BlockStatement>()->statements, "; ");
      return;
    case NodeKind::kDefStatement: {
      auto* n = As<DefStatement>();
      if (n->async) out += "async ";
      out += "def ";
      appendName(out, n->name);
      out += '(';
      for (size_t i = 0; i < n->params.size(); ++i) {
        if (i > 0) out += ", ";
        appendName(out, n->params[i]);
      }
      out += ") ";
      appendOpt(out, n->body);
      out += " end";
      return;
    }
    case NodeKind::kIfStatement: {
      auto* n = As<IfStatement>();
      out += "if ";
      appendOpt(out, n->condition);
      out += " then ";
      appendOpt(out, n->consequence);
      if (n->alternative != nullptr) {
        out += " else ";
        n->alternative->AppendString(out);
      }
      out += " end";
      return;
    }
    case NodeKind::kWhileStatement: {
      auto* n = As<WhileStatement>();
      out += "while ";
      appendOpt(out, n->condition);
      out += " do ";
      appendOpt(out, n->body);
      out += " end";
      return;
    }
    case NodeKind::kForStatement: {
      auto* n = As<ForStatement>();
      out += "for ";
      appendName(out, n->var);
      out += " in ";
      appendOpt(out, n->iterable);
      out += " do ";
      appendOpt(out, n->body);
      out += " end";
      return;
    }
    case NodeKind::kTryStatement: {
      auto* n = As<TryStatement>();
      out += "try ";
      appendOpt(out, n->try_block);
      if (n->catch_block != nullptr) {
        out += " catch";
        if (n->catch_var != nullptr) {
          out += ' ';
          out += n->catch_var->Text();
        }
        out += ' ';
        n->catch_block->AppendString(out);
      }
      if (n->finally_block != nullptr) {
        out += " finally ";
        n->finally_block->AppendString(out);
      }
      out += " end";
      return;
    }
    case NodeKind::kThrowStatement: {
      auto* n = As<ThrowStatement>();
      out += "throw";
      if (n->value != nullptr) {
        out += ' ';
        n->value->AppendString(out);
      }
      return;
    }
    case NodeKind::kImportStatement: {
      auto* n = As<ImportStatement>();
      out += "import ";
      util::AppendQuoted(out, n->path);
      if (n->alias != nullptr) {
        out += " as ";
        out += n->alias->Text();
      }
      return;
    }
    case NodeKind::kStructStatement: {
      auto* n = As<StructStatement>();
      out += "struct ";
      appendName(out, n->name);
      out += ' ';
      appendJoined(out, n->methods, "; ");
      out += " end";
      return;
    }
    case NodeKind::kBreakStatement:
      out += "break";
      return;
    case NodeKind::kContinueStatement:
      out += "continue";
      return;
    case NodeKind::kIdentifier:
      out += As<Identifier>()->Text();
      return;
    case NodeKind::kIntegerLiteral:
      out += As<IntegerLiteral>()->literal;
      return;
    case NodeKind::kFloatLiteral:
      out += As<FloatLiteral>()->literal;
      return;
    case NodeKind::kStringLiteral:
      out += '"';
      out += As<StringLiteral>()->value;
      out += '"';
      return;
    case NodeKind::kBooleanLiteral:
      out += As<BooleanLiteral>()->value ? "true" : "false";
      return;
    case NodeKind::kNullLiteral:
      out += "null";
      return;
    case NodeKind::kPrefixExpression: {
      auto* n = As<PrefixExpression>();
      out += '(';
      out += n->op_text;
      if (n->op_text.size() > 1) out += ' ';
      appendOpt(out, n->right);
      out += ')';
      return;
    }
    case NodeKind::kInfixExpression: {
      auto* n = As<InfixExpression>();
      out += '(';
      appendOpt(out, n->left);
      out += ' ';
      out += n->op_text;
      out += ' ';
      appendOpt(out, n->right);
      out += ')';
      return;
    }
    case NodeKind::kAssignExpression: {
      auto* n = As<AssignExpression>();
      out += '(';
      appendName(out, n->name);
      out += " = ";
      appendOpt(out, n->value);
      out += ')';
      return;
    }
    case NodeKind::kIndexExpression: {
      auto* n = As<IndexExpression>();
      out += '(';
      appendOpt(out, n->left);
      out += '[';
      appendOpt(out, n->index);
      out += "])";
      return;
    }
    case NodeKind::kIndexAssignExpression: {
      auto* n = As<IndexAssignExpression>();
      out += '(';
      appendOpt(out, n->left);
      out += '[';
      appendOpt(out, n->index);
      out += "] = ";
      appendOpt(out, n->value);
      out += ')';
      return;
    }
    case NodeKind::kPropertyExpression: {
      auto* n = As<PropertyExpression>();
      out += '(';
      appendOpt(out, n->receiver);
      out += '.';
      appendName(out, n->name);
      out += ')';
      return;
    }
    case NodeKind::kPropertyAssignExpression: {
      auto* n = As<PropertyAssignExpression>();
      out += '(';
      appendOpt(out, n->receiver);
      out += '.';
      appendName(out, n->name);
      out += " = ";
      appendOpt(out, n->value);
      out += ')';
      return;
    }
    case NodeKind::kMethodCallExpression: {
      auto* n = As<MethodCallExpression>();
      appendOpt(out, n->receiver);
      out += '.';
      appendName(out, n->method);
      out += '(';
      appendJoined(out, n->args, ", ");
      out += ')';
      return;
    }
    case NodeKind::kCallExpression: {
      auto* n = As<CallExpression>();
      appendOpt(out, n->function);
      out += '(';
      appendJoined(out, n->args, ", ");
      out += ')';
      return;
    }
    case NodeKind::kListLiteral:
      out += '[';
      appendJoined(out, As<ListLiteral>()->elements, ", ");
      out += ']';
      return;
    case NodeKind::kDictLiteral: {
      auto* n = As<DictLiteral>();
      out += '{';
      for (size_t i = 0; i < n->pairs.size(); ++i) {
        if (i > 0) out += ", ";
        appendOpt(out, n->pairs[i].key);
        out += ": ";
        appendOpt(out, n->pairs[i].value);
      }
      out += '}';
      return;
    }
    case NodeKind::kAwaitExpression:
      out += "(await ";
      appendOpt(out, As<AwaitExpression>()->value);
      out += ')';
      return;
    case NodeKind::kCount:
      return;
  }
}

std::string_view ImportStatement::Bind() const {
  if (alias != nullptr) return alias->Text();
  std::string_view rest = path;
  size_t cut = rest.find_last_of("/\\");
  if (cut != std::string_view::npos) rest = rest.substr(cut + 1);
  constexpr std::string_view kExt = ".roriv";
  if (rest.size() >= kExt.size() && rest.substr(rest.size() - kExt.size()) == kExt) {
    rest.remove_suffix(kExt.size());
  }
  return rest;
}

std::string Program::String() const {
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += '\n';
    if (statements[i] != nullptr) statements[i]->AppendString(out);
  }
  return out;
}

void* Arena::Allocate(size_t size, size_t align) {
  size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || pad + size > left_) {
    size_t chunk = size + align > kChunkSize ? size + align : kChunkSize;
    chunks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[chunk]));
    next_ = chunks_.back().get();
    left_ = chunk;
    pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  }
  std::byte* p = next_ + pad;
  next_ = p + size;
  left_ -= pad + size;
  used_ += size;
  return p;
}

std::string_view Arena::CopyText(std::string_view text) {
  if (text.empty()) return {};
  auto* p = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

}  // namespace roriv::ast

namespace roriv::ast {

void Children(const Node* node, std::vector<const Node*>& out) {
  auto add = [&out](const Node* child) {
    if (child != nullptr) out.push_back(child);
  };
  auto addAll = [&add](auto list) {
    for (const Node* child : list) add(child);
  };
  switch (node->kind) {
    case NodeKind::kLetStatement: {
      auto* n = node->As<LetStatement>();
      add(n->name);
      add(n->value);
      return;
    }
    case NodeKind::kReturnStatement:
      add(node->As<ReturnStatement>()->value);
      return;
    case NodeKind::kExpressionStatement:
      add(node->As<ExpressionStatement>()->expression);
      return;
    case NodeKind::kBlockStatement:
      addAll(node->As<BlockStatement>()->statements);
      return;
    case NodeKind::kDefStatement: {
      auto* n = node->As<DefStatement>();
      add(n->name);
      addAll(n->params);
      add(n->body);
      return;
    }
    case NodeKind::kIfStatement: {
      auto* n = node->As<IfStatement>();
      add(n->condition);
      add(n->consequence);
      add(n->alternative);
      return;
    }
    case NodeKind::kWhileStatement: {
      auto* n = node->As<WhileStatement>();
      add(n->condition);
      add(n->body);
      return;
    }
    case NodeKind::kForStatement: {
      auto* n = node->As<ForStatement>();
      add(n->var);
      add(n->iterable);
      add(n->body);
      return;
    }
    case NodeKind::kTryStatement: {
      auto* n = node->As<TryStatement>();
      add(n->try_block);
      add(n->catch_var);
      add(n->catch_block);
      add(n->finally_block);
      return;
    }
    case NodeKind::kThrowStatement:
      add(node->As<ThrowStatement>()->value);
      return;
    case NodeKind::kImportStatement:
      add(node->As<ImportStatement>()->alias);
      return;
    case NodeKind::kStructStatement: {
      auto* n = node->As<StructStatement>();
      add(n->name);
      addAll(n->methods);
      return;
    }
    case NodeKind::kPrefixExpression:
      add(node->As<PrefixExpression>()->right);
      return;
    case NodeKind::kInfixExpression: {
      auto* n = node->As<InfixExpression>();
      add(n->left);
      add(n->right);
      return;
    }
    case NodeKind::kAssignExpression: {
      auto* n = node->As<AssignExpression>();
      add(n->name);
      add(n->value);
      return;
    }
    case NodeKind::kIndexExpression: {
      auto* n = node->As<IndexExpression>();
      add(n->left);
      add(n->index);
      return;
    }
    case NodeKind::kIndexAssignExpression: {
      auto* n = node->As<IndexAssignExpression>();
      add(n->left);
      add(n->index);
      add(n->value);
      return;
    }
    case NodeKind::kPropertyExpression: {
      auto* n = node->As<PropertyExpression>();
      add(n->receiver);
      add(n->name);
      return;
    }
    case NodeKind::kPropertyAssignExpression: {
      auto* n = node->As<PropertyAssignExpression>();
      add(n->receiver);
      add(n->name);
      add(n->value);
      return;
    }
    case NodeKind::kMethodCallExpression: {
      auto* n = node->As<MethodCallExpression>();
      add(n->receiver);
      add(n->method);
      addAll(n->args);
      return;
    }
    case NodeKind::kCallExpression: {
      auto* n = node->As<CallExpression>();
      add(n->function);
      addAll(n->args);
      return;
    }
    case NodeKind::kListLiteral:
      addAll(node->As<ListLiteral>()->elements);
      return;
    case NodeKind::kDictLiteral:
      for (const DictPair& p : node->As<DictLiteral>()->pairs) {
        add(p.key);
        add(p.value);
      }
      return;
    case NodeKind::kAwaitExpression:
      add(node->As<AwaitExpression>()->value);
      return;
    default:
      return;
  }
}

}  // namespace roriv::ast
