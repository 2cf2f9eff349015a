#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/command.h"

namespace orevani::ipc {

enum class Prim { I32, U32, U64, F64, Bool, Text };

struct TypeKey {
  std::string name;
  std::uint64_t id = 0;
  auto operator<=>(const TypeKey&) const = default;
};

struct TypeDecl;

// A type descriptor of the command interface.
struct TypeDesc {
  enum class Kind { Primitive, List, Map, Nullable, Tuple, Reference };
  Kind kind = Kind::Tuple;
  Prim prim = Prim::Text;
  std::vector<TypeDesc> inner;  // list element; map key and value; nullable inner; tuple elements
  const TypeDecl* decl = nullptr;  // reference target
  bool operator==(const TypeDesc& o) const {
    return kind == o.kind && prim == o.prim && inner == o.inner && decl == o.decl;
  }
};

TypeDesc text();
TypeDesc boolean();
TypeDesc i32();
TypeDesc u32();
TypeDesc u64();
TypeDesc f64();
TypeDesc list(TypeDesc element);
TypeDesc map(TypeDesc key, TypeDesc value);
TypeDesc nullable(TypeDesc inner);
TypeDesc nothing();
TypeDesc ref(const TypeDecl& decl);

struct FieldDecl {
  std::string name;
  std::vector<std::string> doc;
  TypeDesc type;
};

struct VariantDecl {
  std::string name;
  std::vector<std::string> doc;
};

// A named record or enumeration as declared in the code.
struct TypeDecl {
  std::string name;
  std::vector<std::string> doc;
  // With the name, the type's identity. The interface's records keep the path:line:column the
  // interface fixes for them (not paths of this tree); the event payloads and the settings keys
  // name the file here that declares them.
  std::string location;
  std::vector<FieldDecl> fields;
  std::vector<VariantDecl> variants;
  bool is_enum = false;
  TypeKey key() const;
};

struct FieldSpec {
  std::string name;
  std::string docs;
  bool optional = false;
  bool flatten = false;
  TypeDesc type;
};

struct VariantSpec {
  std::string name;
  std::string docs;
};

struct RecordTypeSpec {
  std::string name;
  std::string docs;
  std::string location;
  TypeKey key;
  bool is_enum = false;
  std::vector<FieldSpec> fields;
  std::vector<VariantSpec> variants;
};

// Empty entries mark types whose definition is being built.
using RecordTypeTable = std::map<TypeKey, std::optional<RecordTypeSpec>>;

enum class ResultKind { Fallible, Plain, None };

struct SharedParam {
  std::string param;  // the parameter name the body declares
  std::string type;   // the shared object's type
};

struct CommandSpec {
  std::string name;
  std::string docs;
  std::vector<std::pair<std::string, TypeDesc>> args;
  ResultKind result = ResultKind::None;
  TypeDesc ok;  // the ok value (fallible) or the value (plain); the error is always text
  bool is_async = false;
  std::vector<SharedParam> shared;
  CommandBody body;        // what runs; empty only when the entry is not yet available
  bool not_yet = false;    // marked not yet available: a call answers Dispatcher::not_yet_available_text
  // A command that waits for as long as someone else takes (the network, the secret store, a
  // download's end): it runs on the waiting tasks' own threads, never on the workers that answer
  // the quick commands nor, when it is inline, on the thread that delivered the call.
  bool waits = false;
};

// Doc comment lines as stored: each line keeps its leading blank, empty lines stay empty.
std::string doc_text(const std::vector<std::string>& lines);

TypeDesc register_record_type(RecordTypeTable& table, const TypeDecl& decl);

// The command table: every entry with its arguments, result, shared objects and body (or the
// not-yet-available mark). Written in ipc/catalogue.cpp.
std::vector<CommandSpec> build_command_registry(RecordTypeTable& table);

// camelCase form of a snake_case name.
std::string camel_case(std::string_view snake);

}  // namespace orevani::ipc
