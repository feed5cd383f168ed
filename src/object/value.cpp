/*
 * Turns values into text: type names for error messages, the printed form (Inspect) and the quoted
 * form (Repr). A Printer appends to a caller's string and recurses through lists, dictionaries and
 * instances, keeping a stack of the containers it is inside, so a container that contains itself
 * prints a placeholder and very deep nesting is cut off. Inspect of a string skips the Printer and
 * copies the bytes unquoted; Repr always goes through the Printer, so strings come out quoted even
 * at the top level. Every other kind prints a fixed word or a short form built from its name.
 */
#include "object/value.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "object/compiled.h"
#include "object/dict.h"
#include "object/function.h"
#include "object/object.h"
#include "util/numfmt.h"
#include "util/utf8.h"

namespace roriv::object {

// Reached only from As<T> in builds with RORIV_VALUE_CHECKS; the tags are printed as their enum
// numbers, and the process aborts instead of returning.
void Value::BadCast(Tag have, Tag want) {
  std::fprintf(stderr, "internal error: a value of tag %d used as tag %d\n", static_cast<int>(have),
               static_cast<int>(want));
  std::abort();
}

// Instances report their struct's name and native handles their upper-cased kind, so the returned
// view points into those objects and stays valid only while they live. Functions and closures
// share one name.
std::string_view Value::TypeName() const {
  switch (tag_) {
    case Tag::kNull:
      return "NULL";
    case Tag::kBoolean:
      return "BOOLEAN";
    case Tag::kInteger:
      return "INTEGER";
    case Tag::kFloat:
      return "FLOAT";
    case Tag::kReturn:
      return "RETURN_VALUE";
    case Tag::kBreak:
      return "BREAK";
    case Tag::kContinue:
      return "CONTINUE";
    case Tag::kHole:
      return "HOLE";
    case Tag::kString:
      return "STRING";
    case Tag::kList:
      return "LIST";
    case Tag::kDict:
      return "DICT";
    case Tag::kError:
      return "ERROR";
    case Tag::kFunction:
    case Tag::kClosure:
      return "FUNCTION";
    case Tag::kCompiledFunction:
      return "COMPILED_FUNCTION";
    case Tag::kStruct:
      return "STRUCT";
    case Tag::kInstance:
      return As<Instance>()->GetStruct()->name;
    case Tag::kModule:
      return "MODULE";
    case Tag::kBuiltin:
      return "BUILTIN";
    case Tag::kTask:
      return "TASK";
    case Tag::kNative:
      return As<Native>()->type_name;
    case Tag::kIterator:
      return "ITERATOR";
    case Tag::kEnvironment:
      return "ENVIRONMENT";
    case Tag::kConstantPool:
      return "CONSTANT_POOL";
    case Tag::kGlobalSlots:
      return "GLOBAL_SLOTS";
    case Tag::kBuiltinSlots:
      return "BUILTIN_SLOTS";
    case Tag::kModuleCache:
      return "MODULE_CACHE";
  }
  // Reached only when tag_ holds a number that is not one of the enumerators.
  return "UNKNOWN";
}

namespace {

// Containers print their parts recursively. A container that is already being printed further
// up (it contains itself) prints as a placeholder, and nesting deeper than kMaxPrintDepth
// prints "...", so printing never recurses without end or exhausts the stack.
constexpr size_t kMaxPrintDepth = 1000;

class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  // `quoted` matters only for strings at this level: parts of containers are always appended
  // quoted, so a list holding the string a prints as ["a"] even through Inspect.
  void Append(const Value& v, bool quoted) {
    switch (v.tag()) {
      case Tag::kString:
        if (quoted) {
          util::AppendQuoted(out_, v.As<String>()->value());
        } else {
          out_ += v.As<String>()->value();
        }
        return;
      case Tag::kList:
      case Tag::kDict:
      case Tag::kInstance:
        appendContainer(v);
        return;
      default:
        appendSimple(v);
    }
  }

 private:
  void appendContainer(const Value& v) {
    const Object* o = v.AsObject();
    // open_ holds the chain of containers from the outermost to the one printing now, so the
    // search is linear in the depth. Example: a list l that contains itself pushes l, meets l
    // again as its element and prints "[[...]]".
    bool cycle = std::find(open_.begin(), open_.end(), o) != open_.end();
    if (cycle) {
      switch (v.tag()) {
        case Tag::kList:
          out_ += "[...]";
          break;
        case Tag::kDict:
          out_ += "{...}";
          break;
        default:
          out_ += v.As<Instance>()->GetStruct()->name;
          out_ += "{...}";
      }
      return;
    }
    // With 1000 containers already open, the 1001st level prints "..." instead of its parts, which
    // bounds the recursion no matter how the data is nested.
    if (open_.size() >= kMaxPrintDepth) {
      out_ += "...";
      return;
    }
    // Pushed before the parts and popped after them, so only ancestors count as a cycle: a list
    // holding the same inner list twice prints that list in full both times.
    open_.push_back(o);
    switch (v.tag()) {
      case Tag::kList: {
        out_ += '[';
        const List* l = v.As<List>();
        // Index each time: nothing here changes the list, but stay safe against reallocation.
        for (size_t i = 0; i < l->elements.size(); ++i) {
          if (i > 0) out_ += ", ";
          Append(l->elements[i], true);
        }
        out_ += ']';
        break;
      }
      case Tag::kDict: {
        out_ += '{';
        bool first = true;
        for (const DictPair& p : v.As<Dict>()->Live()) {
          if (!first) out_ += ", ";
          first = false;
          // Keys and values are both appended quoted, so string keys appear as "k": 1.
          Append(p.key, true);
          out_ += ": ";
          Append(p.value, true);
        }
        out_ += '}';
        break;
      }
      default: {
        const Instance* inst = v.As<Instance>();
        out_ += inst->GetStruct()->name;
        out_ += '{';
        for (size_t i = 0; i < inst->fields.size(); ++i) {
          if (i > 0) out_ += ", ";
          out_ += inst->fields[i].first->text;
          out_ += ": ";
          Append(inst->fields[i].second, true);
        }
        out_ += '}';
      }
    }
    open_.pop_back();
  }

  void appendSimple(const Value& v) {
    switch (v.tag()) {
      case Tag::kNull:
        out_ += "null";
        break;
      case Tag::kBoolean:
        out_ += v.AsBool() ? "true" : "false";
        break;
      case Tag::kInteger: {
        char buf[24];
        // 24 bytes hold the longest int64, the 20 characters of the minimum value with its sign;
        // to_chars writes no terminator, so r.ptr marks the end.
        auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
        out_.append(buf, r.ptr);
        break;
      }
      case Tag::kFloat:
        util::AppendFloat(out_, v.AsFloat());
        break;
      case Tag::kReturn:
        out_ += "return";
        break;
      case Tag::kBreak:
        out_ += "break";
        break;
      case Tag::kContinue:
        out_ += "continue";
        break;
      case Tag::kHole:
        out_ += "hole";
        break;
      case Tag::kError:
        out_ += "ERROR: ";
        out_ += v.As<Error>()->message;
        break;
      case Tag::kFunction: {
        const Function* f = v.As<Function>();
        out_ += "def ";
        out_ += f->name;
        out_ += '(';
        for (size_t i = 0; i < f->params.size(); ++i) {
          if (i > 0) out_ += ", ";
          out_ += f->params[i]->text;
        }
        out_ += ") ... end";
        break;
      }
      case Tag::kClosure:
        out_ += "def ";
        out_ += v.As<Closure>()->Fn()->name;
        out_ += "(...) ... end";
        break;
      case Tag::kCompiledFunction:
        out_ += "def ";
        out_ += v.As<CompiledFunction>()->name;
        out_ += "(...) ... end";
        break;
      case Tag::kStruct:
        out_ += "struct ";
        out_ += v.As<Struct>()->name;
        break;
      case Tag::kModule:
        out_ += "module ";
        out_ += v.As<Module>()->name;
        break;
      case Tag::kBuiltin:
        out_ += "builtin function ";
        out_ += v.As<Builtin>()->name;
        break;
      case Tag::kTask:
        // A task prints only whether it has finished, never its result.
        out_ += v.As<Task>()->Done() ? "<task: done>" : "<task: running>";
        break;
      case Tag::kNative:
        out_ += '<';
        out_ += v.As<Native>()->kind;
        out_ += '>';
        break;
      case Tag::kIterator:
        out_ += "iterator";
        break;
      case Tag::kEnvironment:
        out_ += "environment";
        break;
      case Tag::kConstantPool:
        out_ += "constant pool";
        break;
      case Tag::kGlobalSlots:
        out_ += "global slots";
        break;
      case Tag::kBuiltinSlots:
        out_ += "built-ins";
        break;
      case Tag::kModuleCache:
        out_ += "module cache";
        break;
      // Kinds with their own printing (strings and containers) never reach here, since Append
      // sends them elsewhere.
      default:
        break;
    }
  }

  std::string& out_;
  std::vector<const Object*> open_;
};

}  // namespace

// Strings are appended raw without building a Printer; everything else prints unquoted at the top
// level.
void Value::AppendInspect(std::string& out) const {
  if (tag_ == Tag::kString) {
    out += As<String>()->value();
    return;
  }
  Printer(out).Append(*this, false);
}

// Returns a string's bytes directly rather than appending them to an empty buffer.
std::string Value::Inspect() const {
  if (tag_ == Tag::kString) return As<String>()->value();
  std::string out;
  AppendInspect(out);
  return out;
}

// Unlike AppendInspect there is no shortcut, so a top-level string is quoted and escaped by
// AppendQuoted.
void Value::AppendRepr(std::string& out) const { Printer(out).Append(*this, true); }

std::string Value::Repr() const {
  std::string out;
  AppendRepr(out);
  return out;
}

}  // namespace roriv::object
