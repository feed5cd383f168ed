#include "vm/verify.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "code/code.h"
#include "eval/runtime.h"
#include "object/object.h"
#include "vm/translate.h"

namespace roriv::vm {

namespace {

using code::Opcode;
using object::Tag;

// Local slots are one-byte operands; a function claiming more locals than this is damaged.
constexpr int kMaxLocals = 256;

struct Insn {
  int64_t pos;
  uint8_t op;
  const code::Definition* def;
  int64_t operands[code::kMaxOperands];
};

class Checker {
 public:
  Checker(object::CompiledFunction& fn, object::ConstantPool& constants, size_t num_builtins,
          size_t num_globals)
      : fn_(fn), pool_(constants.values), builtins_(num_builtins), globals_(num_globals) {}

  std::string Run() {
    const auto& code = fn_.instructions;
    if (fn_.num_params < 0 || fn_.num_locals < fn_.num_params || fn_.num_locals > kMaxLocals) {
      return "function " + fn_.name + " has a bad local count";
    }
    if (code.empty()) return "function " + fn_.name + " has no instructions";
    // 1. Decode every instruction and check its operands.
    std::vector<int> at(code.size(), -1);  // instruction number starting at each offset
    for (const code::Instruction& i : code::InstructionReader(code)) {
      if (i.def == nullptr) return "unhandled opcode " + std::to_string(i.op);
      if (i.cut_off) return where(static_cast<int64_t>(i.pos)) + "instruction cut off";
      Insn in{static_cast<int64_t>(i.pos), i.op, i.def, {0, 0, 0}};
      for (int k = 0; k < i.operands.count; ++k) in.operands[k] = i.operand(k);
      std::string err = checkOperands(in);
      if (!err.empty()) return err;
      at[i.pos] = static_cast<int>(insns_.size());
      insns_.push_back(in);
    }
    // 2. Targets are instruction starts.
    for (const Insn& in : insns_) {
      if (!in.def->jump) continue;
      int64_t t = in.operands[0];
      if (t < 0 || static_cast<size_t>(t) >= code.size() || at[static_cast<size_t>(t)] < 0) {
        return where(in.pos) + "jump target " + std::to_string(t) + " is not an instruction";
      }
      // Only OpJump may go back, so that every loop passes its safe point (the interrupt check,
      // the collector's check and the testing step budget); the compiler emits no other.
      if (in.op != code::OpJump && t <= in.pos) {
        return where(in.pos) + "jump target " + std::to_string(t) + " is not after the jump";
      }
    }
    // 3. Stack heights along every path, and where the stack may hold a finally handler's
    // pending-exception marker.
    std::vector<int64_t> height(insns_.size(), -1);
    std::vector<int32_t> marks(insns_.size(), kNoMark);
    std::vector<size_t> work;
    auto reach = [&](size_t i, int64_t h, int32_t m, int64_t from) -> std::string {
      if (height[i] < 0) {
        height[i] = h;
        marks[i] = m;
        work.push_back(i);
        max_ = std::max(max_, h);
      } else if (height[i] != h) {
        return where(from) + "stack height differs between paths into offset " +
               std::to_string(insns_[i].pos);
      } else if (!sameMarks(marks[i], m)) {
        // A position that holds a marker on one path and a value on another may hold either:
        // it is treated as a marker, and the instruction is looked at again with that.
        int32_t joined = joinMarks(marks[i], m);
        if (joined != marks[i]) {
          if (mark_nodes_.size() > 8 * insns_.size() + 4096) {
            return where(from) + "too many paths carry a pending-exception marker";
          }
          marks[i] = joined;
          work.push_back(i);
        }
      }
      return {};
    };
    auto target = [&](const Insn& in) {
      return static_cast<size_t>(at[static_cast<size_t>(in.operands[0])]);
    };
    std::string err = reach(0, 0, kNoMark, 0);
    while (err.empty() && !work.empty()) {
      size_t i = work.back();
      work.pop_back();
      const Insn& in = insns_[i];
      int64_t h = height[i];
      int32_t m = marks[i];
      const code::Definition& def = *in.def;
      int64_t pops = code::PopCount(def, std::span<const int64_t>(in.operands, code::kMaxOperands));
      int64_t pushes = def.pushes;
      if (in.op == code::OpIterNext) {
        // Reads the iterator below its push, and leaves it.
        if (h < 1) return where(in.pos) + "no iterator on the stack";
        if (topMark(m) == h - 1) return where(in.pos) + "no iterator on the stack";
      }
      if (h < pops) return where(in.pos) + "stack underflow";
      // The marker a finally handler starts with is only ever taken by OpEndFinally; any other
      // instruction would hand it to the script as a value.
      if (in.op == code::OpEndFinally) {
        if (topMark(m) == h - 1) m = mark_nodes_[static_cast<size_t>(m)].next;
      } else if (pops > 0 && topMark(m) >= h - pops) {
        return where(in.pos) + "uses the pending-exception marker of a finally block";
      }
      int64_t next = h - pops + pushes;
      max_ = std::max(max_, next);
      switch (in.op) {
        case code::OpJump:
        case code::OpJumpNotTruthy:
        case code::OpJumpTruthy:
          err = reach(target(in), next, m, in.pos);
          break;
        case code::OpIterNext:
          err = reach(target(in), h, m, in.pos);
          break;
        case code::OpTryBegin:
          // The handler starts with the caught value pushed.
          err = reach(target(in), h + 1, m, in.pos);
          break;
        case code::OpFinallyBegin:
          // The handler starts with the marker that carries the pending error pushed.
          err = reach(target(in), h + 1, pushMark(h, m), in.pos);
          break;
        default:
          break;
      }
      if (!err.empty()) break;
      if (def.falls_through) {
        if (i + 1 >= insns_.size()) return where(in.pos) + "runs past the last instruction";
        err = reach(i + 1, next, m, in.pos);
      }
    }
    if (!err.empty()) return err;
    if (max_ > (int64_t{1} << 20)) return "function " + fn_.name + " needs too deep a stack";
    fn_.max_stack = static_cast<int>(max_);
    fn_.free_needed = free_needed_;
    return {};
  }

 private:
  // The stack positions that may hold a pending-exception marker, as a list from the highest
  // position down: an index into `mark_nodes_`, or kNoMark for none. Markers never move (only
  // OpEndFinally takes one, from the top), so lists share their tails.
  static constexpr int32_t kNoMark = -1;
  struct MarkNode {
    int64_t pos;
    int32_t next;
  };

  int32_t pushMark(int64_t pos, int32_t next) {
    mark_nodes_.push_back(MarkNode{pos, next});
    return static_cast<int32_t>(mark_nodes_.size() - 1);
  }

  // The highest position of list `m` that may hold a marker, or -1.
  int64_t topMark(int32_t m) const {
    return m == kNoMark ? -1 : mark_nodes_[static_cast<size_t>(m)].pos;
  }

  bool sameMarks(int32_t a, int32_t b) const {
    while (a != b) {
      if (a == kNoMark || b == kNoMark) return false;
      const MarkNode& x = mark_nodes_[static_cast<size_t>(a)];
      const MarkNode& y = mark_nodes_[static_cast<size_t>(b)];
      if (x.pos != y.pos) return false;
      a = x.next;
      b = y.next;
    }
    return true;
  }

  // The union of lists `a` and `b`; `a` itself when it holds every position of `b`.
  int32_t joinMarks(int32_t a, int32_t b) {
    std::vector<int64_t> all;
    for (int32_t k = a; k != kNoMark; k = mark_nodes_[static_cast<size_t>(k)].next) {
      all.push_back(mark_nodes_[static_cast<size_t>(k)].pos);
    }
    size_t from_a = all.size();
    for (int32_t k = b; k != kNoMark; k = mark_nodes_[static_cast<size_t>(k)].next) {
      all.push_back(mark_nodes_[static_cast<size_t>(k)].pos);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() == from_a) return a;
    int32_t joined = kNoMark;
    for (int64_t pos : all) joined = pushMark(pos, joined);
    return joined;
  }

  std::string where(int64_t pos) const {
    std::string name = fn_.name.empty() ? std::string("main program") : "function " + fn_.name;
    return "bad instruction at offset " + std::to_string(pos) + " of the " + name + ": ";
  }

  std::string constant(const Insn& in, int64_t c, Tag want, const char* what) {
    if (c >= static_cast<int64_t>(pool_.size())) {
      return where(in.pos) + "constant " + std::to_string(c) + " is outside the pool";
    }
    const object::Value& v = pool_[static_cast<size_t>(c)];
    if (want == Tag::kCompiledFunction && !v.Is(want)) {
      return "not a function constant: " + std::string(v.TypeName());
    }
    if (want != Tag::kNull && !v.Is(want)) {
      return where(in.pos) + "constant " + std::to_string(c) + " is not " + what;
    }
    return {};
  }

  std::string local(const Insn& in, int64_t n) {
    if (n >= fn_.num_locals) {
      return where(in.pos) + "local slot " + std::to_string(n) + " is outside the frame";
    }
    return {};
  }

  std::string checkOperands(const Insn& in) {
    const int64_t* o = in.operands;
    switch (in.op) {
      case code::OpConstant:
        return constant(in, o[0], Tag::kNull, "");
      case code::OpBinary:
        if (o[0] >= static_cast<int64_t>(code::BinaryOps.size())) {
          return where(in.pos) + "no binary operator " + std::to_string(o[0]);
        }
        return {};
      case code::OpPrefix:
        if (o[0] >= static_cast<int64_t>(code::PrefixOps.size())) {
          return where(in.pos) + "no prefix operator " + std::to_string(o[0]);
        }
        return {};
      case code::OpGetLocal:
      case code::OpSetLocal:
        return local(in, o[0]);
      case code::OpGetBuiltin:
        if (o[0] >= static_cast<int64_t>(builtins_)) {
          return where(in.pos) + "no built-in " + std::to_string(o[0]);
        }
        return {};
      case code::OpGetGlobal:
      case code::OpSetGlobal:
        if (o[0] >= static_cast<int64_t>(globals_)) {
          return where(in.pos) + "global slot " + std::to_string(o[0]) + " is outside the globals";
        }
        return {};
      case code::OpGetFree:
      case code::OpSetFree:
        free_needed_ = std::max(free_needed_, static_cast<int>(o[0]) + 1);
        return {};
      case code::OpClosure:
        return constant(in, o[0], Tag::kCompiledFunction, "a function");
      case code::OpDict:
        if (o[0] % 2 != 0) return where(in.pos) + "odd dictionary operand count";
        return {};
      case code::OpMethodCall:
      case code::OpGetProperty:
      case code::OpSetProperty:
      case code::OpStruct:
      case code::OpImport:
        return constant(in, o[0], Tag::kString, "a string");
      case code::OpLocalConstBin:
        if (std::string e = local(in, o[0]); !e.empty()) return e;
        if (std::string e = constant(in, o[1], Tag::kNull, ""); !e.empty()) return e;
        if (o[2] >= static_cast<int64_t>(code::BinaryOps.size())) {
          return where(in.pos) + "no binary operator " + std::to_string(o[2]);
        }
        return {};
      default:
        return {};
    }
  }

  object::CompiledFunction& fn_;
  const std::vector<object::Value>& pool_;
  size_t builtins_;
  size_t globals_;
  std::vector<Insn> insns_;
  std::vector<MarkNode> mark_nodes_;
  int64_t max_ = 0;
  int free_needed_ = 0;
};

}  // namespace

std::string Verify(object::CompiledFunction& fn, object::ConstantPool& constants,
                   size_t num_builtins, size_t num_globals) {
  auto& names = constants.names;
  if (names.size() != constants.values.size()) {
    // A pool only grows (the interactive loop adds each piece's constants at its end), and
    // code of it that runs on meanwhile holds the names' array: the names of the new
    // constants are added in place, within room for as many names as the values have.
    names.resize(std::min(names.size(), constants.values.size()));
    names.reserve(constants.values.capacity());
    std::vector<util::Name> more = eval::InternStringConstants(
        std::span<const object::Value>(constants.values).subspan(names.size()));
    names.insert(names.end(), more.begin(), more.end());
  }
  std::string err = Checker(fn, constants, num_builtins, num_globals).Run();
  if (err.empty()) {
    fn.checked_pool = &constants;
    // The machine runs its own form of the instructions, made once they are known sound.
    if (!fn.translation) fn.translation = Translate(fn);
  }
  return err;
}

}  // namespace roriv::vm
