#include "vm/translate.h"

#include <cstddef>
#include <optional>

namespace roriv::vm {

namespace {

using code::Opcode;

struct Decoded {
  uint32_t pos;
  uint32_t end;
  uint8_t op;
  int64_t o[code::kMaxOperands];
};

// The first fused form of operator k: the forms of one operator are consecutive, in the order
// of RORIV_VM_BINFORMS.
constexpr int kFormsPerOp = 8;
enum Form { kBinSS, kBinXY, kBinTY, kSetL, kSetG, kJnSS, kJnXY, kJnTY };
uint8_t BinOp(int64_t k, Form form) {
  return static_cast<uint8_t>(I_BinSSAdd + k * kFormsPerOp + form);
}
static_assert(I_BinSSSub - I_BinSSAdd == kFormsPerOp);
static_assert(I_JnTYAdd - I_BinSSAdd == kJnTY);

class Translator {
 public:
  explicit Translator(const object::CompiledFunction& fn) : fn_(fn) {}

  std::unique_ptr<MachineCode> Run() {
    decode();
    auto mc = std::make_unique<MachineCode>();
    std::vector<std::pair<uint32_t, uint32_t>> starts;  // byte offset, record
    size_t i = 0;
    while (i < ds_.size()) {
      Ins r{};
      size_t last = translateAt(i, &r);
      r.end = ds_[last].end;
      starts.emplace_back(ds_[i].pos, static_cast<uint32_t>(mc->code.size()));
      mc->code.push_back(r);
      i = last + 1;
    }
    auto bad = static_cast<uint32_t>(mc->code.size());
    Ins trap{};
    trap.op = I_BadResume;
    trap.end = static_cast<uint32_t>(fn_.instructions.size());
    mc->code.push_back(trap);
    mc->index_of.assign(fn_.instructions.size() + 1, bad);
    for (auto [pos, index] : starts) mc->index_of[pos] = index;
    for (size_t k = 0; k < mc->code.size(); ++k) {
      Ins& r = mc->code[k];
      if (jumps(r.op)) {
        r.x = static_cast<uint32_t>(static_cast<int64_t>(mc->index_of[r.x]) -
                                    static_cast<int64_t>(k));
      }
    }
    return mc;
  }

 private:
  // Whether a record's `x` is a jump target (a byte offset until resolved).
  static bool jumps(uint8_t op) {
    if (op == I_OpJump || op == I_OpJumpNotTruthy || op == I_OpJumpTruthy || op == I_OpIterNext) {
      return true;
    }
    if (op >= I_BinSSAdd && op < I_GetLocalProp) {
      int form = (op - I_BinSSAdd) % kFormsPerOp;
      return form == kJnSS || form == kJnXY || form == kJnTY;
    }
    return false;
  }

  void decode() {
    const auto& bc = fn_.instructions;
    size_t pos = 0;
    while (pos < bc.size()) {
      const code::Definition& def = code::Def(static_cast<Opcode>(bc[pos]));
      Decoded d{static_cast<uint32_t>(pos), static_cast<uint32_t>(pos + def.length), bc[pos], {}};
      code::Operands ops = code::ReadOperands(def, std::span<const uint8_t>(bc).subspan(pos + 1));
      for (int k = 0; k < ops.count; ++k) d.o[k] = ops.values[static_cast<size_t>(k)];
      ds_.push_back(d);
      pos += static_cast<size_t>(def.length);
    }
    cut_.assign(bc.size() + 1, false);
    for (const Decoded& d : ds_) {
      if (code::HasJumpTarget(d.op)) cut_[static_cast<size_t>(d.o[0])] = true;
    }
    for (const auto& e : fn_.lines) {
      if (e.pos >= 0 && static_cast<size_t>(e.pos) < cut_.size())
        cut_[static_cast<size_t>(e.pos)] = true;
    }
  }

  // Whether instruction i exists and may continue a fused record.
  bool joins(size_t i) const { return i < ds_.size() && !cut_[ds_[i].pos]; }

  // Instruction i as a fused operand.
  bool source(size_t i, uint8_t* kind, uint16_t* index) const {
    switch (ds_[i].op) {
      case code::OpGetLocal:
        *kind = kSrcLocal;
        break;
      case code::OpGetGlobal:
        *kind = kSrcGlobal;
        break;
      case code::OpConstant:
        *kind = kSrcConst;
        break;
      case code::OpGetFree:
        *kind = kSrcFree;
        break;
      default:
        return false;
    }
    *index = static_cast<uint16_t>(ds_[i].o[0]);
    return true;
  }

  // A conditional jump on the value just computed, starting at instruction j: a plain
  // OpJumpNotTruthy, or the head of an `and` (OpDup, OpJumpNotTruthy to an OpJumpNotTruthy,
  // OpPop), which goes straight to the second jump's target when the value is not truthy.
  // Gives the last instruction taken and the byte target.
  std::optional<std::pair<size_t, uint32_t>> branch(size_t j) const {
    if (!joins(j)) return std::nullopt;
    if (ds_[j].op == code::OpJumpNotTruthy) {
      return std::pair{j, static_cast<uint32_t>(ds_[j].o[0])};
    }
    if (ds_[j].op == code::OpDup && joins(j + 1) && ds_[j + 1].op == code::OpJumpNotTruthy &&
        joins(j + 2) && ds_[j + 2].op == code::OpPop) {
      uint32_t t = static_cast<uint32_t>(ds_[j + 1].o[0]);
      const Decoded* at = find(t);
      if (at != nullptr && at->op == code::OpJumpNotTruthy) {
        return std::pair{j + 2, static_cast<uint32_t>(at->o[0])};
      }
    }
    return std::nullopt;
  }

  const Decoded* find(uint32_t pos) const {
    size_t lo = 0, hi = ds_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (ds_[mid].pos < pos) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < ds_.size() && ds_[lo].pos == pos ? &ds_[lo] : nullptr;
  }

  // Fills `r` for the record starting at instruction i; returns its last instruction.
  size_t translateAt(size_t i, Ins* r) const {
    const Decoded& d = ds_[i];
    // X K Y, from two operand reads and OpBinary, or from OpLocalConstBin.
    uint8_t ka, kb;
    uint16_t a, b;
    int64_t k = -1;
    size_t last = i;
    if (source(i, &ka, &a) && joins(i + 1) && source(i + 1, &kb, &b) && joins(i + 2) &&
        ds_[i + 2].op == code::OpBinary) {
      k = ds_[i + 2].o[0];
      last = i + 2;
    } else if (d.op == code::OpLocalConstBin) {
      ka = kSrcLocal;
      a = static_cast<uint16_t>(d.o[0]);
      kb = kSrcConst;
      b = static_cast<uint16_t>(d.o[1]);
      k = d.o[2];
    }
    if (k >= 0) {
      r->ka = ka;
      r->kb = kb;
      r->a = a;
      r->b = b;
      if (auto br = branch(last + 1)) {
        r->op = BinOp(k, kJnXY);
        r->x = br->second;
        return br->first;
      }
      if (joins(last + 1) && ds_[last + 1].op == code::OpSetLocal) {
        r->op = BinOp(k, kSetL);
        r->x = static_cast<uint32_t>(ds_[last + 1].o[0]);
        return last + 1;
      }
      if (joins(last + 1) && ds_[last + 1].op == code::OpSetGlobal) {
        r->op = BinOp(k, kSetG);
        r->x = static_cast<uint32_t>(ds_[last + 1].o[0]);
        return last + 1;
      }
      r->op = BinOp(k, kBinXY);
      return last;
    }
    // top K Y
    if (source(i, &kb, &b) && joins(i + 1) && ds_[i + 1].op == code::OpBinary) {
      k = ds_[i + 1].o[0];
      r->kb = kb;
      r->b = b;
      if (auto br = branch(i + 2)) {
        r->op = BinOp(k, kJnTY);
        r->x = br->second;
        return br->first;
      }
      r->op = BinOp(k, kBinTY);
      return i + 1;
    }
    if (d.op == code::OpBinary) {
      k = d.o[0];
      if (auto br = branch(i + 1)) {
        r->op = BinOp(k, kJnSS);
        r->x = br->second;
        return br->first;
      }
      r->op = BinOp(k, kBinSS);
      return i;
    }
    if (d.op == code::OpGetLocal && joins(i + 1) && ds_[i + 1].op == code::OpGetProperty) {
      r->op = I_GetLocalProp;
      r->a = static_cast<uint16_t>(d.o[0]);
      r->b = static_cast<uint16_t>(ds_[i + 1].o[0]);
      return i + 1;
    }
    if (d.op == code::OpSetProperty && joins(i + 1) && ds_[i + 1].op == code::OpPop) {
      r->op = I_SetPropPop;
      r->a = static_cast<uint16_t>(d.o[0]);
      return i + 1;
    }
    // Unfused: the operands as they are; jumps keep their byte target in x for now.
    r->op = d.op;
    r->a = static_cast<uint16_t>(d.o[0]);
    r->b = static_cast<uint16_t>(d.o[1]);
    if (jumps(d.op)) r->x = static_cast<uint32_t>(d.o[0]);
    return i;
  }

  const object::CompiledFunction& fn_;
  std::vector<Decoded> ds_;
  std::vector<bool> cut_;  // offsets that start a record: targets and line-table entries
};

}  // namespace

std::unique_ptr<MachineCode> Translate(const object::CompiledFunction& fn) {
  return Translator(fn).Run();
}

}  // namespace roriv::vm
