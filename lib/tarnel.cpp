// The C interface: the version, the status texts, the method list, and memory and stream
// jobs. File jobs are in file_jobs.cpp.
#include "lib/tarnel.h"

#include <cstdlib>

#include "codecs/methods.h"
#include "lib/boundary.h"
#include "lib/engine.h"

using namespace tarnel_detail;

namespace {

// Anything but TARNEL_ENCODE comes out as decode, so 7 would too. Both callers therefore hand the
// raw direction to method_for before they convert it here.
job_direction way_of(int direction) {
  return direction == TARNEL_ENCODE ? job_direction::encode : job_direction::decode;
}

}  // namespace

extern "C" {

const char* tarnel_version(void) {
  return TARNEL_VERSION_STRING;
}

// For 2.0.0 the macro gives 2 * 10000 + 0 * 100 + 0 = 20000.
unsigned tarnel_version_number(void) {
  return TARNEL_VERSION_NUMBER;
}

const char* tarnel_status_text(int status) {
  switch (status) {
    case TARNEL_OK:
      return "done";
    case TARNEL_BAD_ARGUMENT:
      return "bad argument";
    case TARNEL_UNKNOWN_METHOD:
      return "unknown method";
    case TARNEL_NO_SUCH_DIRECTION:
      return "the method cannot code in that direction";
    case TARNEL_PASSWORD_NEEDED:
      return "the method needs a password";
    case TARNEL_SOURCE_TOO_LONG:
      return "the source is longer than the method can record";
    case TARNEL_NEEDS_KNOWN_LENGTH:
      return "the method needs a source of known length that can be read twice";
    case TARNEL_MALFORMED_INPUT:
      return "malformed coded input";
    case TARNEL_OUT_OF_MEMORY:
      return "out of memory";
    case TARNEL_OUTPUT_LIMIT:
      return "the output would pass its limit";
    case TARNEL_READ_FAILED:
      return "the source could not be read";
    case TARNEL_WRITE_FAILED:
      return "the output could not be written";
    case TARNEL_FILE_REFUSED:
      return "the file job was refused";
    case TARNEL_FILE_EXISTS:
      return "the output file exists";
    case TARNEL_CANCELLED:
      return "cancelled";
    case TARNEL_INTERNAL_ERROR:
      return "internal fault in the library";
    // The parameter is an int, so values outside the enum can arrive; this branch keeps the result
    // from being null.
    default:
      return "unknown status";
  }
}

int tarnel_method_count(void) {
  return method_count();
}

int tarnel_method_info_get(int index, tarnel_method_info* info) {
  return guarded([&] {
    // The null test has to come first, since the second half reads through info.
    if (!info || info->struct_size < sizeof(tarnel_method_info))
      fail(TARNEL_BAD_ARGUMENT, "the method info is null or its struct_size too small");
    const method_entry* entry = find_method(index);
    // The lines below use entry with no further check, so they rely on fail not returning.
    if (!entry) fail(TARNEL_UNKNOWN_METHOD, "there is no entry " + std::to_string(index));
    tarnel_method_info filled;
    // Everything is gathered in a local and handed over in one step at the end, so a failure
    // before that leaves the caller's structure as it was. The memset clears padding along with
    // the fields.
    std::memset(&filled, 0, sizeof filled);
    filled.text = entry->text;
    filled.alias = entry->alias;
    filled.is_heading = entry->is_heading();
    filled.can_encode = entry->can(job_direction::encode);
    filled.can_decode = entry->can(job_direction::decode);
    // Only this one reason sets the flag; an entry that lacks a decoder for another reason has
    // both can_decode and irreversible at 0.
    filled.irreversible = entry->no_decoder_reason == missing_decoder::irreversible;
    filled.needs_password = entry->needs_password();
    // Asked for the encoding direction only, so the flag says nothing about decoding.
    filled.needs_known_length = entry->needs_file(job_direction::encode);
    filled.longest_source = entry->encode_limit;
    give_struct(info, filled);
    // The braces make the lambda return int, the C function's own type, and not the enum.
    return int{TARNEL_OK};
  });
}

int tarnel_method_lookup(const char* name) {
  if (!name) return -1;
  const MethodIndex index = method_by_name(name);
  const method_entry* entry = find_method(index);
  // A heading can be found by its text, but its index is turned into -1 here, just like a name
  // with no entry.
  return entry && !entry->is_heading() ? index : -1;
}

int tarnel_code_memory(int method, int direction, const void* source, size_t source_length,
                       void** output, size_t* output_length, const tarnel_options* options) {
  // Cleared before any check can fail, and each pointer on its own, so that a caller who passes
  // one null pointer still gets the other result reset.
  if (output) *output = nullptr;
  if (output_length) *output_length = 0;
  return guarded([&] {
    if (!output || !output_length) fail(TARNEL_BAD_ARGUMENT, "output or output_length is null");
    if (!source && source_length != 0)
      fail(TARNEL_BAD_ARGUMENT, "the source is null but its length is not 0");
    job_options taken;
    read_options(options, taken);
    const method_entry& entry = method_for(method, direction);
    source_spec from;
    from.data = source;
    from.length = source_length;
    memory_output made;
    // The empty sink_spec goes with &made: the output is collected in memory. The caller's
    // pointers are set only after the job has returned, so a failed job leaves them at null and 0.
    run_coding_job(entry, way_of(direction), from, sink_spec{}, taken, &made);
    *output = made.data;
    *output_length = made.length;
    return int{TARNEL_OK};
  });
}

void tarnel_free(void* pointer) {
  // Whatever is handed to callers for release here must come from malloc or its relatives, not
  // from new. free does nothing on null.
  std::free(pointer);
}

int tarnel_code_stream(int method, int direction, const tarnel_stream* stream,
                       const tarnel_options* options) {
  return guarded([&] {
    tarnel_stream taken_stream;
    if (!take_struct(stream, taken_stream, sizeof(tarnel_stream)))
      fail(TARNEL_BAD_ARGUMENT, "the stream is null or its struct_size too small");
    if (!taken_stream.read || !taken_stream.write)
      fail(TARNEL_BAD_ARGUMENT, "the stream needs a read and a write callback");
    job_options taken;
    read_options(options, taken);
    const method_entry& entry = method_for(method, direction);
    source_spec from;
    // Source and sink point at the same local structure, which lives until the job has returned.
    // The null at the end of the call below says that no memory output is wanted.
    from.stream = &taken_stream;
    sink_spec to;
    to.stream = &taken_stream;
    run_coding_job(entry, way_of(direction), from, to, taken, nullptr);
    return int{TARNEL_OK};
  });
}

}  // extern "C"
