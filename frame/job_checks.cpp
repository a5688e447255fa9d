#include "frame/job_checks.h"

#include "frame/strings.h"

const method_entry* check_method(MethodIndex method, job_direction direction,
                                 job_check& check) noexcept {
  const method_entry* entry = find_method(method);
  check = !entry                  ? job_check::no_method
          : entry->is_heading()   ? job_check::heading
          : entry->can(direction) ? job_check::ok
          : direction == job_direction::decode &&
                  entry->no_decoder_reason == missing_decoder::irreversible
              ? job_check::irreversible
              : job_check::no_routine;
  return check == job_check::ok ? entry : nullptr;
}

job_check check_source(const method_entry& entry, job_direction direction,
                       const source_facts& source, const char* password) noexcept {
  if (entry.needs_file(direction) && !(source.known_length && source.rewindable))
    return job_check::needs_known_length;
  if (direction == job_direction::encode && entry.encode_limit != 0 && source.known_length &&
      static_cast<std::uint64_t>(source.length) > entry.encode_limit)
    return job_check::source_too_long;
  // An empty source gives an empty output whatever the password.
  const bool empty_source = source.known_length && source.length == 0;
  if (entry.needs_password() && (!password || password[0] == '\0') && !empty_source)
    return job_check::password_needed;
  return job_check::ok;
}

std::string check_text(job_check check, MethodIndex method, job_direction direction,
                       const std::string& source, std::int64_t length) {
  const method_entry* entry = find_method(method);
  const std::string text = entry ? entry->text : "";
  switch (check) {
    case job_check::ok:
      return {};
    case job_check::no_method:
      return string_table(string_id::no_method);
    case job_check::heading:
      return fill_text(string_table(string_id::heading_selected), {text});
    case job_check::irreversible:
      return string_table(string_id::nibble_irreversible);
    case job_check::no_routine:
      return fill_text(string_table(string_id::no_routine),
                       {text, direction == job_direction::encode ? "encoder" : "decoder"});
    case job_check::needs_known_length:
      return fill_text(string_table(string_id::source_needs_file), {source, text});
    case job_check::source_too_long:
      return fill_text(string_table(string_id::source_too_long),
                       {source, std::to_string(length), text});
    case job_check::password_needed:
      return fill_text(string_table(string_id::password_needed), {text});
  }
  return {};
}
