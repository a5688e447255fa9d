// The checks before a job, in one place: whether the method can run in the direction, and
// whether the source suits it. Each returns a status; every face words the status its own way
// (the runner with the string table, the command line and the library in theirs).
#pragma once

#include <cstdint>
#include <string>

#include "codecs/methods.h"

enum class job_check {
  ok,
  no_method,           // no entry is selected, or the index names none
  heading,             // a heading of the method list
  no_routine,          // the method has no routine for the direction
  irreversible,        // decoding a method that loses information as it encodes
  needs_known_length,  // the method needs its source's length first or reads it twice, and
                       // the source can give neither
  source_too_long,     // more bytes than the method's header can record
  password_needed,     // an empty password for a source that is not empty
};

// What the checks need to know of a source.
struct source_facts {
  bool known_length = true;
  std::int64_t length = 0;  // when known
  bool rewindable = true;
};

// The entry for the method if it can run in the direction; else null, with check set.
const method_entry* check_method(MethodIndex method, job_direction direction,
                                 job_check& check) noexcept;

// Whether the source and the password suit the method; the method passed check_method.
job_check check_source(const method_entry& entry, job_direction direction,
                       const source_facts& source, const char* password) noexcept;

// The runner's words for a check that failed, from the string table; source names the source.
std::string check_text(job_check check, MethodIndex method, job_direction direction,
                       const std::string& source, std::int64_t length);
