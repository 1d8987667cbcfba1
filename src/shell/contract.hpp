#pragma once
// What the page may rely on, beside the command table: every record that a command answers,
// takes or an event carries, and the events with their payloads. The page's types are
// generated from these and the table (tools/make_contract).

#include <span>
#include <string>
#include <string_view>

#include "core/record_schema.hpp"

namespace ondra::shell {

struct EventSpec {
  std::string_view name;
  std::string (*payload)();  // in the page's type notation: the page type of the event's payload
};

std::span<const core::RecordSchema> record_schemas();
std::span<const EventSpec> event_specs();

}  // namespace ondra::shell
