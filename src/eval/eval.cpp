// The tree-walking evaluator: one switch over node kinds, no preparation pass.
//
// Speed notes. Blocks make no environment; calls make one, with inline room for a few
// bindings. Integer and float arithmetic and comparisons are done inline before falling back
// to BinaryOp, so counting loops allocate nothing. `return`, `break` and `continue` travel as
// immediate signal tags; the returned value waits in the calling function's slot
// (`return_slot`). Arguments of small calls live on the C++ stack.
#include "eval/eval.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "eval/arith.h"
#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/internal.h"
#include "eval/runtime.h"
#include "eval/traceback.h"
#include "object/dict.h"
#include "object/gc.h"
#include "util/line_prefix.h"

namespace roriv::eval {

using ast::NodeKind;
using object::Environment;
using object::Tag;
using object::Value;
using token::Kind;

namespace {

// Where a `return` leaves its value: the innermost running function's (or program's) slot.
thread_local Value* return_slot = nullptr;

const util::Name kSelfName = util::Intern("self");
const util::Name kInitName = InitName();

// Sets the return slot for the duration of a call or program.
class ReturnScope {
 public:
  explicit ReturnScope(Value* slot) : saved_(return_slot) { return_slot = slot; }
  ~ReturnScope() { return_slot = saved_; }
  ReturnScope(const ReturnScope&) = delete;
  ReturnScope& operator=(const ReturnScope&) = delete;

 private:
  Value* saved_;
};

// Argument values of one call: on the stack for up to kInline arguments. Only the slots in
// use are constructed.
class ArgBuffer {
 public:
  static constexpr size_t kInline = 6;
  explicit ArgBuffer(size_t n) : n_(n) {
    if (n > kInline) {
      heap_.resize(n);
      data_ = heap_.data();
    } else {
      data_ = reinterpret_cast<Value*>(inline_);
      for (size_t i = 0; i < n; ++i) new (data_ + i) Value();
    }
  }
  ~ArgBuffer() {
    if (n_ <= kInline) {
      for (size_t i = 0; i < n_; ++i) data_[i].~Value();
    }
  }
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  Value& operator[](size_t i) { return data_[i]; }
  std::span<const Value> span() const { return {data_, n_}; }

 private:
  size_t n_;
  Value* data_;
  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
  std::vector<Value> heap_;
};

inline bool truthy(const Value& v) {
  if (v.IsBool()) return v.AsBool();
  return Truthy(v);
}

// ---- expressions ----

[[gnu::noinline]] Value undefinedVariable(const ast::Identifier* id);
[[gnu::noinline]] Value* lookupSlow(const ast::Identifier* id, Environment* env);

// The variable's innermost binding, or nullptr. A node remembers where it found its name last
// time: how many environments out (`cache2`) and at which position there (`cache`). Bindings
// never move and a name is bound once per environment, so a match at that position of the
// innermost environment is the innermost binding whatever the outer environments hold.
inline Value* lookup(const ast::Identifier* id, Environment* env) {
  if (Value* v = env->FindAt(id->cache, id->name)) return v;
  return lookupSlow(id, env);
}
Value runBody(object::Function* fn, const Value* self, std::span<const Value> args, int line);
[[gnu::always_inline]] inline Value runFrame(object::Function* fn, Environment* frame, int line);

// Whether a call of a function with this body may keep its environment on the C++ stack:
// only a `def` or `struct` inside the body captures the environment a call makes, so a body
// without one never lets it outlive the call. Found once per body and remembered in the node.
constexpr uint8_t kFramePlain = 1;
constexpr uint8_t kFrameCaptured = 2;
bool definesAnything(const ast::BlockStatement* block);
inline bool frameOnStack(const ast::BlockStatement* body) {
  if (body->cache == 0) [[unlikely]]
    body->cache = definesAnything(body) ? kFrameCaptured : kFramePlain;
  return body->cache == kFramePlain;
}
// A plain call of a function whose frame may live on the stack: the arguments are evaluated
// straight into their bindings.
[[gnu::noinline]] Value callInPlace(const ast::CallExpression* n, object::Function* fn,
                                    Environment* env);
// The same for a method or `init`, with `self` bound to `self_value` first. The caller holds a
// reference to `fn` for the whole call (the method may drop the last other one).
[[gnu::noinline]] Value callMethodInPlace(object::Function* fn, Value self_value,
                                          ast::List<ast::Expression> args, Environment* env,
                                          int line);
// Whether `fn` is a tree-walking function that a call with `argc` arguments may run through
// callInPlace or callMethodInPlace.
inline bool runsInPlace(const Value& fn, size_t argc) {
  if (!fn.Is(Tag::kFunction)) return false;
  auto* f = fn.As<object::Function>();
  return argc == f->params.size() && !f->async && f->distinct_params && frameOnStack(f->body);
}

[[gnu::noinline]] Value evalInfix(const ast::InfixExpression* n, Environment* env);
[[gnu::noinline]] Value evalCall(const ast::CallExpression* n, Environment* env);
[[gnu::noinline]] Value evalMethodCall(const ast::MethodCallExpression* n, Environment* env);
[[gnu::noinline]] Value evalProperty(const ast::PropertyExpression* n, Environment* env);
[[gnu::noinline]] Value evalPropertyAssign(const ast::PropertyAssignExpression* n,
                                           Environment* env);
[[gnu::noinline]] Value evalAssign(const ast::AssignExpression* n, Environment* env);

// The commonest expressions are told apart here, at each call site, rather than in the one
// switch of evalNode: a tree-walker spends much of its time in mispredicted indirect jumps,
// and separate sites predict far better.
[[gnu::always_inline]] inline Value evalExpr(const ast::Node* n, Environment* env) {
  switch (n->kind) {
    case NodeKind::kIdentifier: {
      const auto* id = n->As<ast::Identifier>();
      if (const Value* v = lookup(id, env)) return *v;
      return undefinedVariable(id);
    }
    case NodeKind::kIntegerLiteral:
      return Value::Int(n->As<ast::IntegerLiteral>()->value);
    default:
      break;
  }
  if (n->kind == NodeKind::kInfixExpression) return evalInfix(n->As<ast::InfixExpression>(), env);
  if (n->kind == NodeKind::kCallExpression) return evalCall(n->As<ast::CallExpression>(), env);
  if (n->kind == NodeKind::kPropertyExpression) {
    return evalProperty(n->As<ast::PropertyExpression>(), env);
  }
  if (n->kind == NodeKind::kMethodCallExpression) {
    return evalMethodCall(n->As<ast::MethodCallExpression>(), env);
  }
  return evalNode(n, env);
}

// The member `name` of a struct's methods or an instance's fields, looked for first at the
// position where this node found it last time (instances of one struct usually gain their fields
// in the same order); nullptr when there is no such member.
template <typename Members>
auto findMember(Members& members, const ast::Identifier* name) -> decltype(&members[0].second) {
  uint32_t i = name->cache;
  if (i < members.size() && members[i].first == name->name) return &members[i].second;
  for (i = 0; i < members.size(); ++i) {
    if (members[i].first == name->name) {
      name->cache = i;
      return &members[i].second;
    }
  }
  return nullptr;
}

inline Value* findField(object::Instance* inst, const ast::Identifier* name) {
  return findMember(inst->fields, name);
}

inline const Value* findMethod(const object::Struct* s, const ast::Identifier* name) {
  return findMember(s->methods, name);
}

// The binding at the remembered depth counts only if no environment nearer binds the name
// (environments gain bindings at run time); otherwise a walk of the chain finds the innermost
// binding and remembers it.
[[gnu::noinline]] Value* lookupSlow(const ast::Identifier* id, Environment* env) {
  util::Name name = id->name;
  uint32_t depth = id->cache2;
  if (depth > 0) {
    Environment* e = env;
    uint32_t k = 0;
    if (object::binders::BoundOnce(name)) {
      // Bound in one environment only: a binding found there is the only one.
      for (; k < depth && e != nullptr; ++k) e = e->Outer();
    } else {
      for (; k < depth && e != nullptr; ++k, e = e->Outer()) {
        if (e->Own(name) != nullptr) break;
      }
    }
    if (k == depth && e != nullptr) {
      if (Value* v = e->FindAt(id->cache, name)) return v;
    }
  }
  uint32_t k = 0;
  for (Environment* e = env; e != nullptr; e = e->Outer(), ++k) {
    int64_t at = e->PositionOf(name);
    if (at >= 0) {
      id->cache = static_cast<uint32_t>(at);
      id->cache2 = k;
      return e->FindAt(id->cache, name);
    }
  }
  return nullptr;
}

[[gnu::noinline]] Value undefinedVariable(const ast::Identifier* id) {
  return errorAt(id->line, "undefined variable: " + id->name->text);
}

[[gnu::noinline]] Value evalStringLiteral(const ast::StringLiteral* n) {
  // Strings are immutable, so every evaluation of one literal may share one String. The
  // tree lives as long as the process, and so does the cached reference.
  if (n->cache == nullptr) {
    Value s = object::NewString(n->value);
    s.AsObject()->Ref();
    n->cache = s.AsObject();
  }
  return Value(static_cast<object::Object*>(n->cache));
}

[[gnu::noinline]] Value evalPrefix(const ast::PrefixExpression* n, Environment* env) {
  Value right = evalNode(n->right, env);
  if (right.IsError()) return right;
  if (n->op == Kind::kMinus) {
    if (right.IsInt()) {
      return Value::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(right.AsInt())));
    }
    if (right.IsFloat()) return Value::Float(-right.AsFloat());
  } else if (n->op == Kind::kBang || n->op == Kind::kNot) {
    return Value::Bool(!truthy(right));
  }
  return PrefixOp(n->op, right, n->line);
}

[[gnu::noinline]] Value evalInfix(const ast::InfixExpression* n, Environment* env) {
  if (n->op == Kind::kAnd || n->op == Kind::kOr) {
    Value left = evalExpr(n->left, env);
    if (left.IsError()) return left;
    bool t = truthy(left);
    if (n->op == Kind::kOr ? t : !t) return left;
    return evalExpr(n->right, env);
  }
  Value left = evalExpr(n->left, env);
  if (left.IsError()) return left;
  Value right = evalExpr(n->right, env);
  if (right.IsError()) return right;
  Value out;
  if (left.IsInt() && right.IsInt()) {
    if (IntArith(n->op, left.AsInt(), right.AsInt(), &out)) return out;
  } else if ((left.IsFloat() || left.IsInt()) && (right.IsFloat() || right.IsInt())) {
    double x = left.IsFloat() ? left.AsFloat() : static_cast<double>(left.AsInt());
    double y = right.IsFloat() ? right.AsFloat() : static_cast<double>(right.AsInt());
    if (FloatArith(n->op, x, y, &out)) return out;
  }
  return BinaryOp(n->op, left, right, n->line);
}

// `s = s + a + b ...` with a string in s: the string is extended in place when nothing but s
// refers to it, so a string built up by a loop costs what its growth costs, not a copy of all of
// it per round. Everything is evaluated, and fails, in the order and with the results of the
// plain path: the operands are read first and collected aside, and s changes only at the end.
// Returns false, having evaluated nothing, when the assignment does not have that form.
constexpr int kMaxAppendChain = 16;
[[gnu::noinline]] bool appendAssign(const ast::AssignExpression* n, Environment* env, Value* out) {
  const ast::InfixExpression* chain[kMaxAppendChain];
  int depth = 0;
  const ast::Expression* e = n->value;
  while (e->kind == NodeKind::kInfixExpression) {
    const auto* in = e->As<ast::InfixExpression>();
    if (in->op != Kind::kPlus || depth == kMaxAppendChain) return false;
    chain[depth++] = in;
    e = in->left;
  }
  if (e->kind != NodeKind::kIdentifier) return false;
  const auto* leaf = e->As<ast::Identifier>();
  if (leaf->name != n->name->name) return false;
  const Value* start = lookup(leaf, env);
  if (start == nullptr || !start->Is(Tag::kString)) return false;
  Value acc = *start;
  // The strings still to be appended to acc.
  Value parts[kMaxAppendChain];
  int count = 0;
  // acc followed by the parts, as a new string; false when that fails (the error in acc).
  auto join = [&](int line) {
    if (count == 0) return true;
    std::string_view a = acc.As<object::String>()->value();
    uint64_t size = a.size();
    for (int k = 0; k < count; ++k) size += parts[k].As<object::String>()->value().size();
    if (!FitsInMemory(size)) {
      acc = OutOfMemory("", line);
      return false;
    }
    try {
      std::string joined;
      joined.reserve(size);
      joined.append(a);
      for (int k = 0; k < count; ++k) joined.append(parts[k].As<object::String>()->value());
      acc = object::NewString(std::move(joined));
    } catch (const std::bad_alloc&) {
      acc = OutOfMemory("", line);
      return false;
    }
    count = 0;
    return true;
  };
  for (int i = depth - 1; i >= 0; --i) {
    const ast::InfixExpression* in = chain[i];
    Value r = evalExpr(in->right, env);
    if (r.IsError()) {
      *out = std::move(r);
      return true;
    }
    if (acc.Is(Tag::kString) && r.Is(Tag::kString)) {
      parts[count++] = std::move(r);
      continue;
    }
    // Not two strings: what the operator does with them, on what the chain made so far.
    if (acc.Is(Tag::kString) && !join(in->line)) {
      *out = std::move(acc);
      return true;
    }
    acc = BinaryOp(Kind::kPlus, acc, r, in->line);
    if (acc.IsError()) {
      *out = std::move(acc);
      return true;
    }
  }
  Value* slot = lookup(n->name, env);
  if (slot == nullptr) {
    *out =
        errorAt(n->line, "undefined variable: " + n->name->name->text + " (use let to define it)");
    return true;
  }
  if (count > 0) {
    // In place when the only other holder is the variable about to get the result.
    bool held = slot->IsHeap() && slot->AsObject() == acc.AsObject();
    auto* str = acc.As<object::String>();
    uint64_t size = str->value().size();
    for (int k = 0; k < count; ++k) size += parts[k].As<object::String>()->value().size();
    if (acc.AsObject()->refcount() == (held ? 2u : 1u) && FitsInMemory(size)) {
      // The parts before any that is acc itself go in place; room for them is made first, so
      // the string changes completely or not at all.
      int k = 0;
      uint64_t grown = str->value().size();
      for (; k < count && parts[k].AsObject() != acc.AsObject(); ++k) {
        grown += parts[k].As<object::String>()->value().size();
      }
      try {
        str->ReserveUnshared(grown);
      } catch (const std::bad_alloc&) {
        k = 0;
      }
      for (int j = 0; j < k; ++j) str->AppendUnshared(parts[j].As<object::String>()->value());
      std::move(parts + k, parts + count, parts);
      count -= k;
    }
    if (!join(n->value->line)) {
      *out = std::move(acc);
      return true;
    }
  }
  *slot = acc;
  *out = std::move(acc);
  return true;
}

[[gnu::noinline]] Value evalAssign(const ast::AssignExpression* n, Environment* env) {
  if (n->value->kind == NodeKind::kInfixExpression) {
    // A number added last (a counter's i = i + 1) cannot make a string: not worth a look.
    const auto* sum = n->value->As<ast::InfixExpression>();
    NodeKind last = sum->right->kind;
    if (sum->op == Kind::kPlus && last != NodeKind::kIntegerLiteral &&
        last != NodeKind::kFloatLiteral) {
      Value out;
      if (appendAssign(n, env, &out)) return out;
    }
  }
  Value v = evalExpr(n->value, env);
  if (v.IsError()) return v;
  Value* slot = lookup(n->name, env);
  if (slot == nullptr) {
    return errorAt(n->line,
                   "undefined variable: " + n->name->name->text + " (use let to define it)");
  }
  *slot = v;
  return v;
}

[[gnu::noinline]] Value evalProperty(const ast::PropertyExpression* n, Environment* env) {
  // A variable receiver is read in place: nothing runs between the look-up and the read.
  Value held;
  const Value* receiver;
  if (n->receiver->kind == NodeKind::kIdentifier) {
    const auto* id = n->receiver->As<ast::Identifier>();
    receiver = lookup(id, env);
    if (receiver == nullptr) return undefinedVariable(id);
  } else {
    held = evalExpr(n->receiver, env);
    if (held.IsError()) return held;
    receiver = &held;
  }
  if (receiver->Is(Tag::kInstance)) {
    if (const Value* v = findField(receiver->As<object::Instance>(), n->name)) return *v;
  }
  return GetProperty(*receiver, n->name->name, n->line);
}

[[gnu::noinline]] Value evalPropertyAssign(const ast::PropertyAssignExpression* n,
                                           Environment* env) {
  Value receiver = evalExpr(n->receiver, env);
  if (receiver.IsError()) return receiver;
  Value v = evalExpr(n->value, env);
  if (v.IsError()) return v;
  if (receiver.Is(Tag::kInstance)) {
    auto* inst = receiver.As<object::Instance>();
    if (Value* field = findField(inst, n->name)) {
      *field = v;
    } else {
      n->name->cache = static_cast<uint32_t>(inst->fields.size());
      inst->SetField(n->name->name, v);
    }
    return v;
  }
  return SetProperty(receiver, n->name->name, v, n->line);
}

[[gnu::noinline]] Value evalIndex(const ast::IndexExpression* n, Environment* env) {
  Value left = evalExpr(n->left, env);
  if (left.IsError()) return left;
  Value index = evalExpr(n->index, env);
  if (index.IsError()) return index;
  if (left.Is(Tag::kList) && index.IsInt()) {
    const auto& elems = left.As<object::List>()->elements;
    int64_t i = index.AsInt();
    if (i < 0) i += static_cast<int64_t>(elems.size());
    if (i >= 0 && i < static_cast<int64_t>(elems.size())) return elems[static_cast<size_t>(i)];
  }
  return IndexGet(left, index, n->line);
}

[[gnu::noinline]] Value evalIndexAssign(const ast::IndexAssignExpression* n, Environment* env) {
  Value left = evalNode(n->left, env);
  if (left.IsError()) return left;
  Value index = evalNode(n->index, env);
  if (index.IsError()) return index;
  Value v = evalNode(n->value, env);
  if (v.IsError()) return v;
  return IndexSet(left, index, v, n->line);
}

[[gnu::noinline]] Value evalCall(const ast::CallExpression* n, Environment* env) {
  Value callee = evalExpr(n->function, env);
  if (callee.IsError()) return callee;
  if (runsInPlace(callee, n->args.size())) {
    return callInPlace(n, callee.As<object::Function>(), env);
  }
  if (callee.Is(Tag::kStruct)) {
    // The instance is made before the arguments are evaluated instead of after: nothing can
    // tell, as nothing sees it before init runs.
    const Value* init = callee.As<object::Struct>()->Method(kInitName);
    if (init != nullptr && runsInPlace(*init, n->args.size())) {
      Value instance = object::New<object::Instance>(callee);
      Value r = callMethodInPlace(init->As<object::Function>(), instance, n->args, env, n->line);
      if (r.IsError()) return r;
      return instance;
    }
  }
  ArgBuffer args(n->args.size());
  for (size_t i = 0; i < n->args.size(); ++i) {
    args[i] = evalExpr(n->args[i], env);
    if (args[i].IsError()) return std::move(args[i]);
  }
  if (callee.Is(Tag::kFunction)) {
    auto* fn = callee.As<object::Function>();
    if (args.span().size() == fn->params.size() && !fn->async) {
      return runBody(fn, nullptr, args.span(), n->line);
    }
  }
  return applyFunction(callee, args.span(), n->line);
}

[[gnu::noinline]] Value evalMethodCall(const ast::MethodCallExpression* n, Environment* env) {
  Value receiver = evalExpr(n->receiver, env);
  if (receiver.IsError()) return receiver;
  if (receiver.Is(Tag::kInstance)) {
    // Methods never change, so finding the method before evaluating the arguments shows no
    // difference; only a method found is run this way.
    const Value* method = findMethod(receiver.As<object::Instance>()->GetStruct(), n->method);
    if (method != nullptr && runsInPlace(*method, n->args.size())) {
      Value m = *method;
      return callMethodInPlace(m.As<object::Function>(), std::move(receiver), n->args, env,
                               n->line);
    }
  }
  ArgBuffer args(n->args.size());
  for (size_t i = 0; i < n->args.size(); ++i) {
    args[i] = evalExpr(n->args[i], env);
    if (args[i].IsError()) return std::move(args[i]);
  }
  util::Name name = n->method->name;
  switch (receiver.tag()) {
    case Tag::kInstance: {
      const object::Struct* s = receiver.As<object::Instance>()->GetStruct();
      const Value* method = findMethod(s, n->method);
      if (method == nullptr) return callInstanceMethod(receiver, name, args.span(), n->line);
      Value m = *method;
      return callWithSelf(m, receiver, args.span(), n->line, s->name, name->text);
    }
    case Tag::kModule: {
      auto* m = receiver.As<object::Module>();
      const Value* member = m->Member(name);
      if (member == nullptr) {
        return NoModuleMember(m->name, name->text, n->line);
      }
      Value callee = *member;
      return applyFunction(callee, args.span(), n->line);
    }
    default:
      return CallMethod(receiver, name->text, args.span(), n->line);
  }
}

[[gnu::noinline]] Value evalList(const ast::ListLiteral* n, Environment* env) {
  std::vector<Value> elems;
  elems.reserve(n->elements.size());
  for (const ast::Expression* e : n->elements) {
    Value v = evalNode(e, env);
    if (v.IsError()) return v;
    elems.push_back(std::move(v));
  }
  return object::NewList(std::move(elems));
}

[[gnu::noinline]] Value evalDict(const ast::DictLiteral* n, Environment* env) {
  Value dv = object::New<object::Dict>();
  auto* d = dv.As<object::Dict>();
  for (const ast::DictPair& pair : n->pairs) {
    Value key = evalNode(pair.key, env);
    if (key.IsError()) return key;
    if (!object::Dict::Hashable(key)) {
      return UnhashableKey(key, n->line);
    }
    Value v = evalNode(pair.value, env);
    if (v.IsError()) return v;
    d->Set(std::move(key), std::move(v));
  }
  return dv;
}

// ---- statements ----

[[gnu::noinline]] Value evalIf(const ast::IfStatement* n, Environment* env) {
  for (;;) {
    Value cond = evalExpr(n->condition, env);
    if (cond.IsError()) return cond;
    if (truthy(cond)) return evalBlock(n->consequence, env);
    const ast::Statement* alt = n->alternative;
    if (alt == nullptr) return Value();
    if (alt->kind != NodeKind::kIfStatement) return evalNode(alt, env);
    n = alt->As<ast::IfStatement>();
  }
}

[[gnu::noinline]] Value evalWhile(const ast::WhileStatement* n, Environment* env) {
  for (;;) {
    Value cond = evalExpr(n->condition, env);
    if (cond.IsError()) return cond;
    if (!truthy(cond)) return Value();
    Value r = evalBlock(n->body, env);
    if (isControlFlow(r)) {
      if (r.Is(Tag::kBreak)) return Value();
      if (!r.Is(Tag::kContinue)) return r;
    }
  }
}

// Runs the loop's body once for each item `next(&item)` gives until it gives none.
template <typename Next>
[[gnu::always_inline]] inline Value runForBody(const ast::ForStatement* n, Environment* env,
                                               Next next) {
  const ast::Identifier* var = n->var;
  Value item;
  while (next(&item)) {
    // The loop variable is rebound where it was bound the last time, like a let.
    if (Value* own = env->FindAt(var->cache, var->name)) {
      *own = std::move(item);
    } else {
      env->Set(var->name, std::move(item));
      var->cache = static_cast<uint32_t>(env->PositionOf(var->name));
    }
    Value r = evalBlock(n->body, env);
    if (isControlFlow(r)) {
      if (r.Is(Tag::kBreak)) return Value();
      if (!r.Is(Tag::kContinue)) return r;
    }
  }
  return Value();
}

// `for v in range(...)` when the name range means the built-in there: the loop counts and the
// list is never made (nothing could see it). Arguments that range refuses fail as its call would.
[[gnu::noinline]] Value forRange(const ast::ForStatement* n, const ast::CallExpression* call,
                                 const Value& range, Environment* env) {
  ArgBuffer args(call->args.size());
  for (size_t i = 0; i < call->args.size(); ++i) {
    args[i] = evalExpr(call->args[i], env);
    if (args[i].IsError()) return std::move(args[i]);
  }
  RangeSteps steps;
  if (RangeOf(args.span(), &steps).IsError()) return applyFunction(range, args.span(), call->line);
  uint64_t left = steps.count;
  int64_t v = steps.start;
  return runForBody(n, env, [&](Value* item) {
    if (left == 0) return false;
    *item = Value::Int(v);
    if (--left > 0) v = steps.After(v);
    return true;
  });
}

[[gnu::noinline]] Value evalFor(const ast::ForStatement* n, Environment* env) {
  if (n->iterable->kind == NodeKind::kCallExpression) {
    const auto* call = n->iterable->As<ast::CallExpression>();
    if (call->function->kind == NodeKind::kIdentifier) {
      // Looking a name up has no effect, so the general path below may look it up again.
      Value callee = evalExpr(call->function, env);
      if (callee.IsError()) return callee;
      if (IsBuiltinRange(callee)) return forRange(n, call, callee, env);
    }
  }
  Value iterable = evalNode(n->iterable, env);
  if (iterable.IsError()) return iterable;
  if (iterable.Is(Tag::kList)) {
    // The loop visits the elements the list has now, as a copy would, without making one.
    object::ListWalk walk(iterable.As<object::List>());
    return runForBody(n, env, [&](Value* item) {
      if (walk.Done()) return false;
      *item = walk.Next();
      return true;
    });
  }
  if (iterable.Is(Tag::kString)) {
    // A string never changes: the loop reads the bytes of the one it holds.
    const std::string& text = iterable.As<object::String>()->value();
    size_t i = 0;
    return runForBody(n, env, [&](Value* item) {
      if (i == text.size()) return false;
      *item = ByteString(static_cast<unsigned char>(text[i++]));
      return true;
    });
  }
  Value items = IterItems(iterable, n->line);
  if (items.IsError()) return items;
  const auto& elems = items.As<object::List>()->elements;
  size_t i = 0;
  return runForBody(n, env, [&](Value* item) {
    if (i == elems.size()) return false;
    *item = elems[i++];
    return true;
  });
}

[[gnu::noinline]] Value evalTry(const ast::TryStatement* n, Environment* env) {
  Value r = evalBlock(n->try_block, env);
  // An interrupt ends the piece: nothing catches it, and no finally block runs in its way.
  if (r.IsError() && InterruptRequested()) [[unlikely]]
    return r;
  if (r.IsError() && n->catch_block != nullptr) {
    if (n->catch_var != nullptr) env->Set(n->catch_var->name, r.As<object::Error>()->CaughtValue());
    r = evalBlock(n->catch_block, env);
  }
  if (n->finally_block != nullptr) {
    // The finally block may call functions, which use the same return slot: keep a pending
    // return value aside while it runs.
    Value pending;
    bool returning = r.Is(Tag::kReturn);
    if (returning) pending = std::move(*return_slot);
    Value f = evalBlock(n->finally_block, env);
    if (isControlFlow(f)) return f;
    if (returning) *return_slot = std::move(pending);
  }
  return r;
}

[[gnu::noinline]] Value evalThrow(const ast::ThrowStatement* n, Environment* env) {
  Value v = evalNode(n->value, env);
  if (v.IsError()) return v;
  return UncaughtThrow(std::move(v), n->line);
}

// The parameter names of a def, made once per node: every function the node makes shares
// them. Kept for the life of the process, like the tree (made under the interpreter lock).
std::span<const util::Name> paramNames(const ast::DefStatement* n) {
  if (n->cache == nullptr) {
    static std::deque<std::vector<util::Name>> lists;
    std::vector<util::Name>& names = lists.emplace_back();
    names.reserve(n->params.size());
    for (const ast::Identifier* p : n->params) names.push_back(p->name);
    n->cache = &names;
  }
  return *static_cast<const std::vector<util::Name>*>(n->cache);
}

[[gnu::noinline]] Value evalDef(const ast::DefStatement* n, Environment* env) {
  env->Set(n->name->name, object::New<object::Function>(n->name->name->text, paramNames(n), n->body,
                                                        Value(env), n->async));
  return Value();
}

[[gnu::noinline]] Value evalStruct(const ast::StructStatement* n, Environment* env) {
  Value sv = object::New<object::Struct>(n->name->name->text);
  auto* s = sv.As<object::Struct>();
  for (const ast::DefStatement* m : n->methods) {
    Value fn = object::New<object::Function>(m->name->name->text, paramNames(m), m->body,
                                             Value(env), false);
    AddMethod(s, m->name->name, std::move(fn));
  }
  env->Set(n->name->name, std::move(sv));
  return Value();
}

}  // namespace

// ---- the dispatcher ----

Value evalNode(const ast::Node* node, Environment* env) {
  switch (node->kind) {
    case NodeKind::kIdentifier: {
      const auto* id = node->As<ast::Identifier>();
      if (const Value* v = lookup(id, env)) return *v;
      return undefinedVariable(id);
    }
    case NodeKind::kIntegerLiteral:
      return Value::Int(node->As<ast::IntegerLiteral>()->value);
    case NodeKind::kFloatLiteral:
      return Value::Float(node->As<ast::FloatLiteral>()->value);
    case NodeKind::kStringLiteral:
      return evalStringLiteral(node->As<ast::StringLiteral>());
    case NodeKind::kBooleanLiteral:
      return Value::Bool(node->As<ast::BooleanLiteral>()->value);
    case NodeKind::kNullLiteral:
      return Value();
    case NodeKind::kInfixExpression:
      return evalInfix(node->As<ast::InfixExpression>(), env);
    case NodeKind::kPrefixExpression:
      return evalPrefix(node->As<ast::PrefixExpression>(), env);
    case NodeKind::kCallExpression:
      return evalCall(node->As<ast::CallExpression>(), env);
    case NodeKind::kMethodCallExpression:
      return evalMethodCall(node->As<ast::MethodCallExpression>(), env);
    case NodeKind::kAssignExpression:
      return evalAssign(node->As<ast::AssignExpression>(), env);
    case NodeKind::kIndexExpression:
      return evalIndex(node->As<ast::IndexExpression>(), env);
    case NodeKind::kIndexAssignExpression:
      return evalIndexAssign(node->As<ast::IndexAssignExpression>(), env);
    case NodeKind::kPropertyExpression:
      return evalProperty(node->As<ast::PropertyExpression>(), env);
    case NodeKind::kPropertyAssignExpression:
      return evalPropertyAssign(node->As<ast::PropertyAssignExpression>(), env);
    case NodeKind::kListLiteral:
      return evalList(node->As<ast::ListLiteral>(), env);
    case NodeKind::kDictLiteral:
      return evalDict(node->As<ast::DictLiteral>(), env);
    case NodeKind::kAwaitExpression: {
      const auto* n = node->As<ast::AwaitExpression>();
      Value v = evalNode(n->value, env);
      if (v.IsError()) return v;
      return AwaitValue(v, n->line);
    }

    case NodeKind::kExpressionStatement:
      return evalNode(node->As<ast::ExpressionStatement>()->expression, env);
    case NodeKind::kLetStatement: {
      const auto* n = node->As<ast::LetStatement>();
      Value v = evalNode(n->value, env);
      if (v.IsError()) return v;
      env->Set(n->name->name, std::move(v));
      return Value();
    }
    case NodeKind::kReturnStatement: {
      const auto* n = node->As<ast::ReturnStatement>();
      Value v;
      if (n->value != nullptr) {
        v = evalNode(n->value, env);
        if (v.IsError()) return v;
      }
      *return_slot = std::move(v);
      return Value::Signal(Tag::kReturn);
    }
    case NodeKind::kBlockStatement:
      return evalBlock(node->As<ast::BlockStatement>(), env);
    case NodeKind::kIfStatement:
      return evalIf(node->As<ast::IfStatement>(), env);
    case NodeKind::kWhileStatement:
      return evalWhile(node->As<ast::WhileStatement>(), env);
    case NodeKind::kForStatement:
      return evalFor(node->As<ast::ForStatement>(), env);
    case NodeKind::kDefStatement:
      return evalDef(node->As<ast::DefStatement>(), env);
    case NodeKind::kStructStatement:
      return evalStruct(node->As<ast::StructStatement>(), env);
    case NodeKind::kTryStatement:
      return evalTry(node->As<ast::TryStatement>(), env);
    case NodeKind::kThrowStatement:
      return evalThrow(node->As<ast::ThrowStatement>(), env);
    case NodeKind::kImportStatement:
      return evalImport(node->As<ast::ImportStatement>(), env);
    case NodeKind::kBreakStatement:
      return Value::Signal(Tag::kBreak);
    case NodeKind::kContinueStatement:
      return Value::Signal(Tag::kContinue);
    default:
      break;
  }
  return errorf("unhandled AST node %s", std::string(ast::NodeKindName(node->kind)).c_str());
}

Value evalBlock(const ast::BlockStatement* block, Environment* env) {
  // A safe point for the cycle collector (everything in use is held by counted references)
  // and for an interrupt.
  object::MaybeCollectCycles();
  if (InterruptRequested()) [[unlikely]]
    return errorf("%s", kInterruptedMessage);
  Value result;
  for (const ast::Statement* s : block->statements) {
    switch (s->kind) {
      case NodeKind::kExpressionStatement: {
        const ast::Expression* e = s->As<ast::ExpressionStatement>()->expression;
        if (e->kind == NodeKind::kAssignExpression) {
          result = evalAssign(e->As<ast::AssignExpression>(), env);
        } else if (e->kind == NodeKind::kPropertyAssignExpression) {
          result = evalPropertyAssign(e->As<ast::PropertyAssignExpression>(), env);
        } else {
          result = evalExpr(e, env);
        }
        break;
      }
      case NodeKind::kLetStatement: {
        const auto* n = s->As<ast::LetStatement>();
        Value v = evalExpr(n->value, env);
        if (v.IsError()) {
          NoteErrorLine(v, s->line);
          return v;
        }
        if (Value* own = env->FindAt(n->name->cache, n->name->name)) {
          *own = std::move(v);
        } else {
          env->Set(n->name->name, std::move(v));
          n->name->cache = static_cast<uint32_t>(env->PositionOf(n->name->name));
        }
        result = Value();
        continue;
      }
      case NodeKind::kIfStatement:
        result = evalIf(s->As<ast::IfStatement>(), env);
        break;
      case NodeKind::kWhileStatement:
        result = evalWhile(s->As<ast::WhileStatement>(), env);
        break;
      case NodeKind::kReturnStatement: {
        const auto* n = s->As<ast::ReturnStatement>();
        if (n->value == nullptr) {
          *return_slot = Value();
          return Value::Signal(Tag::kReturn);
        }
        Value v = evalExpr(n->value, env);
        if (v.IsError()) {
          NoteErrorLine(v, s->line);
          return v;
        }
        *return_slot = std::move(v);
        return Value::Signal(Tag::kReturn);
      }
      default:
        result = evalNode(s, env);
        break;
    }
    if (isControlFlow(result)) {
      if (result.IsError()) NoteErrorLine(result, s->line);
      return result;
    }
  }
  return result;
}

Value evalProgram(const ast::Program& program, Environment* env) {
  Value returned;
  ReturnScope scope(&returned);
  Value result;
  for (const ast::Statement* s : program.statements) {
    object::MaybeCollectCycles();
    if (InterruptRequested()) [[unlikely]]
      return errorf("%s", kInterruptedMessage);
    result = evalNode(s, env);
    if (!isControlFlow(result)) continue;
    if (result.IsError()) NoteErrorLine(result, s->line);
    switch (result.tag()) {
      case Tag::kReturn:
        return returned;
      case Tag::kBreak:
        return errorf("'break' outside loop");
      case Tag::kContinue:
        return errorf("'continue' outside loop");
      default:
        return result;
    }
  }
  return result;
}

Value Eval(const ast::Program& program, Environment* env) {
  return GuardAllocation([&] { return evalProgram(program, env); });
}

// ---- calls ----

namespace {

bool definesAnything(const ast::Statement* s) {
  switch (s->kind) {
    case NodeKind::kDefStatement:
    case NodeKind::kStructStatement:
      return true;
    case NodeKind::kBlockStatement:
      return definesAnything(s->As<ast::BlockStatement>());
    case NodeKind::kIfStatement: {
      const auto* n = s->As<ast::IfStatement>();
      return definesAnything(n->consequence) ||
             (n->alternative != nullptr && definesAnything(n->alternative));
    }
    case NodeKind::kWhileStatement:
      return definesAnything(s->As<ast::WhileStatement>()->body);
    case NodeKind::kForStatement:
      return definesAnything(s->As<ast::ForStatement>()->body);
    case NodeKind::kTryStatement: {
      const auto* n = s->As<ast::TryStatement>();
      return definesAnything(n->try_block) ||
             (n->catch_block != nullptr && definesAnything(n->catch_block)) ||
             (n->finally_block != nullptr && definesAnything(n->finally_block));
    }
    default:
      return false;
  }
}

bool definesAnything(const ast::BlockStatement* block) {
  for (const ast::Statement* s : block->statements) {
    if (definesAnything(s)) return true;
  }
  return false;
}

[[gnu::always_inline]] inline void bindArgs(object::Function* fn, Environment* frame,
                                            const Value* self, std::span<const Value> args) {
  if (fn->distinct_params) {
    if (self != nullptr) frame->Bind(kSelfName, *self);
    for (size_t i = 0; i < args.size(); ++i) frame->Bind(fn->params[i], args[i]);
  } else {
    if (self != nullptr) frame->Set(kSelfName, *self);
    for (size_t i = 0; i < args.size(); ++i) frame->Set(fn->params[i], args[i]);
  }
}

[[gnu::noinline]] Value callInPlace(const ast::CallExpression* n, object::Function* fn,
                                    Environment* env) {
  Environment frame(fn->env);
  for (size_t i = 0; i < n->args.size(); ++i) {
    Value v = evalExpr(n->args[i], env);
    if (v.IsError()) return v;
    frame.Bind(fn->params[i], std::move(v));
  }
  return runFrame(fn, &frame, n->line);
}

[[gnu::noinline]] Value callMethodInPlace(object::Function* fn, Value self_value,
                                          ast::List<ast::Expression> args, Environment* env,
                                          int line) {
  Environment frame(fn->env);
  frame.Bind(kSelfName, std::move(self_value));
  for (size_t i = 0; i < args.size(); ++i) {
    Value v = evalExpr(args[i], env);
    if (v.IsError()) return v;
    frame.Bind(fn->params[i], std::move(v));
  }
  return runFrame(fn, &frame, line);
}

// Binds the arguments in a fresh environment under `fn`'s defining one and runs the body.
Value runBody(object::Function* fn, const Value* self, std::span<const Value> args, int line) {
  if (frameOnStack(fn->body)) {
    Environment frame(fn->env);
    bindArgs(fn, &frame, self, args);
    return runFrame(fn, &frame, line);
  }
  Value env_value = object::New<Environment>(fn->env);
  auto* fenv = env_value.As<Environment>();
  bindArgs(fn, fenv, self, args);
  return runFrame(fn, fenv, line);
}

// Runs `fn`'s body in `frame`, where its parameters are bound, and makes the call's result.
[[gnu::always_inline]] inline Value runFrame(object::Function* fn, Environment* frame, int line) {
  Value entered = EnterCall(line);
  if (entered.IsError()) return entered;
  Value returned;
  Value r;
  {
    ReturnScope scope(&returned);
    r = evalBlock(fn->body, frame);
  }
  LeaveCall();
  switch (r.tag()) {
    case Tag::kError:
      NoteErrorFrame(r, fn->name);
      return r;
    case Tag::kReturn:
      return returned;
    case Tag::kBreak:
      return errorf("'break' outside loop");
    case Tag::kContinue:
      return errorf("'continue' outside loop");
    default:
      return Value();
  }
}

}  // namespace

Value invokeFunction(object::Function* fn, std::span<const Value> args, int line) {
  return runBody(fn, nullptr, args, line);
}

Value callWithSelf(const Value& fnv, const Value& instance, std::span<const Value> args, int line,
                   std::string_view owner, std::string_view method) {
  auto wrongCount = [&](size_t want) {
    return MethodArgCount(owner, method, want, args.size(), line);
  };
  if (!fnv.Is(Tag::kFunction)) {
    if (fnv.Is(Tag::kClosure)) {
      // A method of a struct the machine made; its first parameter is `self`. Counted here so
      // the message names the struct as the machine's own calls do, not the method's `init`.
      int64_t params = fnv.As<object::Closure>()->Fn()->num_params;
      if (params >= 1 && args.size() != static_cast<size_t>(params - 1)) {
        return wrongCount(static_cast<size_t>(params - 1));
      }
      return callClosureWithSelf(fnv, instance, args, line);
    }
    return NotAFunction(fnv, line);
  }
  auto* fn = fnv.As<object::Function>();
  if (args.size() != fn->params.size()) return wrongCount(fn->params.size());
  return runBody(fn, &instance, args, line);
}

Value callInstanceMethod(const Value& instance, util::Name name, std::span<const Value> args,
                         int line) {
  object::Struct* s = instance.As<object::Instance>()->GetStruct();
  const Value* method = s->Method(name);
  if (method == nullptr) {
    return NoMethod(s->name, name->text, line);
  }
  Value m = *method;
  return callWithSelf(m, instance, args, line, s->name, name->text);
}

Value applyFunction(const Value& callee, std::span<const Value> args, int line) {
  switch (callee.tag()) {
    case Tag::kFunction: {
      auto* fn = callee.As<object::Function>();
      if (args.size() != fn->params.size()) {
        return WrongArgCount(fn->name, fn->params.size(), args.size(), line);
      }
      if (fn->async) {
        return SpawnCall(callee, args, line, [](const Value& f, std::span<const Value> a, int l) {
          return invokeFunction(f.As<object::Function>(), a, l);
        });
      }
      return runBody(fn, nullptr, args, line);
    }
    case Tag::kStruct: {
      auto* s = callee.As<object::Struct>();
      Value instance = object::New<object::Instance>(callee);
      if (const Value* init = s->Method(kInitName)) {
        Value m = *init;
        Value r = callWithSelf(m, instance, args, line, s->name, {});
        if (r.IsError()) return r;
      } else if (!args.empty()) {
        return MethodArgCount(s->name, {}, 0, args.size(), line);
      }
      return instance;
    }
    case Tag::kBuiltin: {
      // A result too large for memory fails the call instead of ending the process.
      Value r;
      try {
        r = callee.As<object::Builtin>()->fn(args);
      } catch (const std::bad_alloc&) {
        r = object::NewError(callee.As<object::Builtin>()->name + ": out of memory");
      }
      if (r.IsError() && line >= 1) return errorAt(line, r.As<object::Error>()->message);
      if (r.IsError()) return object::NewError(r.As<object::Error>()->message);
      return r;
    }
    case Tag::kClosure:
      return callClosure(callee, args, line);
    default:
      return NotAFunction(callee, line);
  }
}

// ---- program set-up ----

Value NewGlobalEnv(Output& out) {
  Value builtins = object::New<Environment>();
  auto* benv = builtins.As<Environment>();
  for (Value& b : Builtins(out)) {
    util::Name name = util::Intern(b.As<object::Builtin>()->name);
    benv->Set(name, std::move(b));
  }
  benv->SetModules(object::NewModuleCache());
  return object::New<Environment>(std::move(builtins));
}

void SetImportBase(Environment* env, std::string dir) {
  if (object::ModuleCache* cache = env->Modules()) cache->base_dir = std::move(dir);
}

}  // namespace roriv::eval
