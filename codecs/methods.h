// The method table: the twenty entries of the method list, in list order, each with the
// routines that encode and decode with it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

using MethodIndex = std::int32_t;

enum class job_direction { encode, decode };

// Why an entry has no decoder, where there is a reason the user should be told.
enum class missing_decoder { no_reason, irreversible };

struct method_entry {
  const char* text;   // the method list's text
  const char* alias;  // the short name the command line also takes; empty for headings
  void (*encoder)();  // null: no routine
  void (*decoder)();
  void (*password_encoder)(const char* password);  // the two password ciphers
  void (*password_decoder)(const char* password);
  // Longest source (bytes) the encoder can record; 0 for no limit.
  std::uint64_t encode_limit;
  // Why the decoder is missing, when it has a reason to tell.
  missing_decoder no_decoder_reason;
  // The encoder reads its source twice or asks for its length before the first byte, so its
  // source must be a regular file of known size (not a pipe).
  bool encoder_needs_file;

  bool is_heading() const noexcept { return text[0] == '-'; }
  bool needs_password() const noexcept { return password_encoder != nullptr; }
  bool can(job_direction direction) const noexcept {
    return direction == job_direction::encode ? (encoder || password_encoder)
                                              : (decoder || password_decoder);
  }
  // Runs the entry's routine for the direction on the thread's hooks; password is given to
  // the two password ciphers only. The entry must have the routine (can(direction)).
  void run(job_direction direction, const char* password) const {
    if (direction == job_direction::encode) {
      if (password_encoder)
        password_encoder(password);
      else
        encoder();
    } else {
      if (password_decoder)
        password_decoder(password);
      else
        decoder();
    }
  }
  bool needs_file(job_direction direction) const noexcept {
    return direction == job_direction::encode && encoder_needs_file;
  }
};

std::span<const method_entry> method_table() noexcept;
// The number of entries in the list.
MethodIndex method_count() noexcept;

// The entry for an index, or null for an index outside the table (-1 included).
const method_entry* find_method(MethodIndex index) noexcept;

// The most leading bytes of a coded stream that tell the length it decodes to.
inline constexpr std::size_t declared_length_bytes = 8;

// The length a method's coded stream declares in its header, read from the stream's first
// bytes (all of them when the stream is shorter than declared_length_bytes); -1 when the
// method's streams declare none or the bytes are too few to tell.
std::int64_t declared_length(MethodIndex index, std::span<const std::uint8_t> head) noexcept;

// The index whose list text matches (case-insensitive) or whose alias matches; -1 if none.
MethodIndex method_by_name(std::string_view name) noexcept;
