#include "testing/event_contract.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "ipc/events.h"

namespace orevani {
namespace {

std::optional<std::string> mismatch(const ipc::TypeDesc& t, const Json& v, const std::string& where) {
  using Kind = ipc::TypeDesc::Kind;
  using ipc::Prim;
  const auto fail = [&](std::string_view what) -> std::optional<std::string> {
    return (where.empty() ? std::string("payload") : where) + ": expected " + std::string(what) + ", got " + v.dump();
  };
  switch (t.kind) {
    case Kind::Primitive:
      switch (t.prim) {
        case Prim::Text: return v.is_string() ? std::nullopt : fail("a string");
        case Prim::Bool: return v.is_boolean() ? std::nullopt : fail("a boolean");
        case Prim::F64: return v.is_number() ? std::nullopt : fail("a number");
        case Prim::U64: return v.is_number_unsigned() ? std::nullopt : fail("an unsigned integer");
        case Prim::U32:
          return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                     ? std::nullopt
                     : fail("a u32");
        case Prim::I32: {
          if (!v.is_number_integer()) return fail("an i32");
          if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= INT32_MAX ? std::nullopt : fail("an i32");
          const auto n = v.get<std::int64_t>();
          return n >= INT32_MIN && n <= INT32_MAX ? std::nullopt : fail("an i32");
        }
      }
      return fail("a primitive");
    case Kind::Nullable: return v.is_null() ? std::nullopt : mismatch(t.inner.front(), v, where);
    case Kind::Tuple: return v.is_null() ? std::nullopt : fail("null");
    case Kind::List:
      if (!v.is_array()) return fail("an array");
      for (std::size_t i = 0; i < v.size(); ++i)
        if (auto m = mismatch(t.inner.front(), v[i], where + "[" + std::to_string(i) + "]")) return m;
      return std::nullopt;
    case Kind::Map:
      if (!v.is_object()) return fail("an object");
      for (auto it = v.begin(); it != v.end(); ++it)
        if (auto m = mismatch(t.inner[1], it.value(), where + "." + it.key())) return m;
      return std::nullopt;
    case Kind::Reference: {
      const auto& d = *t.decl;
      if (d.is_enum) {
        if (v.is_string())
          for (const auto& var : d.variants)
            if (var.name == v.get<std::string>()) return std::nullopt;
        return fail("a " + d.name);
      }
      if (!v.is_object()) return fail("a " + d.name + " object");
      for (const auto& f : d.fields) {
        if (!v.contains(f.name)) return (where.empty() ? d.name : where) + ": missing field " + f.name;
        if (auto m = mismatch(f.type, v.at(f.name), where + "." + f.name)) return m;
      }
      if (v.size() != d.fields.size())
        for (auto it = v.begin(); it != v.end(); ++it) {
          bool declared = false;
          for (const auto& f : d.fields) declared = declared || f.name == it.key();
          if (!declared) return (where.empty() ? d.name : where) + ": undeclared field " + it.key();
        }
      return std::nullopt;
    }
  }
  return fail("a declared type");
}

}  // namespace

std::optional<std::string> type_mismatch(const ipc::TypeDesc& type, const Json& value) {
  return mismatch(type, value, "");
}

std::optional<std::string> event_contract_violation(std::string_view event, const Json& payload) {
  static const std::vector<ipc::EventSpec> table = [] {
    ipc::RecordTypeTable types;
    return ipc::build_event_registry(types);
  }();
  for (const auto& e : table)
    if (e.name == event) {
      auto m = type_mismatch(e.payload, payload);
      return m ? std::optional<std::string>(std::string(event) + " " + *m) : std::nullopt;
    }
  return "no event named " + std::string(event) + " in the event table";
}

}  // namespace orevani
