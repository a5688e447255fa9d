// Standard input that is a pipe, as a file job reads it: a wider pipe, its first bytes looked
// at without taking them, and a relay that hands the job bytes already taken and then the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A pipe of the default 64 KiB makes writer and reader take turns every 64 KiB; a wider one
// lets both run. Where the system refuses, the pipe stays as it is.
void widen_pipe(int fd);

// The first size bytes of a pipe (fewer when the writer ends sooner), looked at without taking
// them: the job then reads the pipe itself, from its first byte. False when fd is no pipe (a
// socket, a terminal), on an error, or on a stop signal.
bool peek_pipe(int fd, std::size_t size, std::vector<std::uint8_t>& head);

// A descriptor the job reads instead of from: first the bytes of prefix, then what from holds.
// It is a socket, not a pipe, so that a job that stops reading early ends the relay without a
// SIGPIPE. With a limit, exactly that many bytes are taken from from (fewer only at its end),
// so that what follows stays there; the relay's end tells that it took them all. -1 with the
// reason in error.
int start_relay(int from, std::vector<std::uint8_t> prefix, std::string& error,
                std::int64_t limit = -1);
