// What the compiled-file reader (decode.cpp) and writer (encode.cpp) must agree on: the type
// numbers the encoding fixes, the fields of a type description, the registered names of the
// constant kinds, the names of the bytecode's own types and of their fields, and the primitive
// encodings. Everything here is stored in compiled files: never change a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace roriv::compiler::wire {

// Type numbers fixed by the encoding. 9 to 15 are unused, 16 to 23 describe types; a stream
// defines its own types under numbers above kLastFixedType.
enum FixedType : int64_t {
  kBool = 1,
  kInt = 2,
  kUint = 3,
  kFloat = 4,
  kBytes = 5,
  kText = 6,
  kComplex = 7,
  kPolymorphic = 8,
  kLastFixedType = 23,
};

// A type description is a record of seven fields, each a kind of description; lists and
// records are the two kinds this format uses.
inline constexpr size_t kDescriptionFields = 7;
inline constexpr size_t kListDescription = 1;
inline constexpr size_t kRecordDescription = 2;

// The constant kinds, in the order of their registered names.
enum Kind { kIntegerKind, kFloatKind, kStringKind, kFunctionKind, kKindCount };
inline constexpr std::string_view kKindNames[kKindCount] = {
    "*object.Integer", "*object.Float", "*object.String", "*object.CompiledFunction"};

// The names of the bytecode's own types.
inline constexpr std::string_view kBytecodeTypeName = "Bytecode";
inline constexpr std::string_view kLineTableTypeName = "LineTable";
inline constexpr std::string_view kLineEntryTypeName = "LineEntry";
inline constexpr std::string_view kConstantListTypeName = "[]object.Object";
inline constexpr std::string_view kIntegerTypeName = "Integer";
inline constexpr std::string_view kFloatTypeName = "Float";
inline constexpr std::string_view kStringTypeName = "String";
inline constexpr std::string_view kFunctionTypeName = "CompiledFunction";

// Field names. A program and a function share "Instructions" and "Lines"; the constant kinds
// other than functions have the one field "Value".
inline constexpr std::string_view kInstructionsField = "Instructions";
inline constexpr std::string_view kLinesField = "Lines";
inline constexpr std::string_view kConstantsField = "Constants";
inline constexpr std::string_view kPosField = "Pos";
inline constexpr std::string_view kLineField = "Line";
inline constexpr std::string_view kValueField = "Value";
inline constexpr std::string_view kNumLocalsField = "NumLocals";
inline constexpr std::string_view kNumParamsField = "NumParams";
inline constexpr std::string_view kNameField = "Name";
inline constexpr std::string_view kAsyncField = "Async";

// The primitive encodings, appended to *out.
void AppendUint(std::string* out, uint64_t v);
void AppendInt(std::string* out, int64_t v);
void AppendFloat(std::string* out, double v);

}  // namespace roriv::compiler::wire
