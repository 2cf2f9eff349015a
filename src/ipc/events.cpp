#include "ipc/events.h"

#include "core/event_names.h"
#include "ipc/record_types.h"

namespace orevani::ipc {
namespace {

void register_payload(RecordTypeTable& table, const TypeDesc& t) {
  if (t.kind == TypeDesc::Kind::Reference) register_record_type(table, *t.decl);
  for (const auto& i : t.inner) register_payload(table, i);
}

}  // namespace

std::vector<EventSpec> build_event_registry(RecordTypeTable& table) {
  using namespace types;
  std::vector<EventSpec> out = {
#define OREVANI_EVENT_SPEC(constant, name, payload, doc) {std::string(event_names::constant), " " doc, payload},
      OREVANI_EVENTS(OREVANI_EVENT_SPEC)
#undef OREVANI_EVENT_SPEC
  };
  for (const auto& e : out) register_payload(table, e.payload);
  return out;
}

}  // namespace orevani::ipc
