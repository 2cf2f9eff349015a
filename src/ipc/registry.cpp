#include "ipc/registry.h"

namespace orevani::ipc {

TypeDesc text() { return {TypeDesc::Kind::Primitive, Prim::Text, {}, nullptr}; }
TypeDesc boolean() { return {TypeDesc::Kind::Primitive, Prim::Bool, {}, nullptr}; }
TypeDesc i32() { return {TypeDesc::Kind::Primitive, Prim::I32, {}, nullptr}; }
TypeDesc u32() { return {TypeDesc::Kind::Primitive, Prim::U32, {}, nullptr}; }
TypeDesc u64() { return {TypeDesc::Kind::Primitive, Prim::U64, {}, nullptr}; }
TypeDesc f64() { return {TypeDesc::Kind::Primitive, Prim::F64, {}, nullptr}; }
TypeDesc list(TypeDesc element) { return {TypeDesc::Kind::List, Prim::Text, {std::move(element)}, nullptr}; }
TypeDesc map(TypeDesc key, TypeDesc value) {
  return {TypeDesc::Kind::Map, Prim::Text, {std::move(key), std::move(value)}, nullptr};
}
TypeDesc nullable(TypeDesc inner) { return {TypeDesc::Kind::Nullable, Prim::Text, {std::move(inner)}, nullptr}; }
TypeDesc nothing() { return {TypeDesc::Kind::Tuple, Prim::Text, {}, nullptr}; }
TypeDesc ref(const TypeDecl& decl) { return {TypeDesc::Kind::Reference, Prim::Text, {}, &decl}; }

TypeKey TypeDecl::key() const {
  // FNV-1a over the declaration's place: fixed per declared type.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : location + "#" + name) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return {name, h};
}

std::string doc_text(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    if (!lines[i].empty()) out += " " + lines[i];
  }
  return out;
}

namespace {

void register_nested(RecordTypeTable& table, const TypeDesc& t) {
  if (t.kind == TypeDesc::Kind::Reference) register_record_type(table, *t.decl);
  for (const auto& i : t.inner) register_nested(table, i);
}

}  // namespace

TypeDesc register_record_type(RecordTypeTable& table, const TypeDecl& decl) {
  const TypeKey key = decl.key();
  if (!table.contains(key)) {
    table.emplace(key, std::nullopt);
    RecordTypeSpec desc{decl.name, doc_text(decl.doc), decl.location, key, decl.is_enum, {}, {}};
    for (const auto& f : decl.fields) {
      register_nested(table, f.type);
      desc.fields.push_back({f.name, doc_text(f.doc), false, false, f.type});
    }
    for (const auto& v : decl.variants) desc.variants.push_back({v.name, doc_text(v.doc)});
    table[key] = std::move(desc);
  }
  return ref(decl);
}

std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

}  // namespace orevani::ipc
