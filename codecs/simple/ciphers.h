// The password and inversion ciphers ("Add/Sub", which "XOR" also runs, and "Invert"): one
// output byte per input byte, any input taken, nothing read past the end.
#pragma once

// Adds (encode) or subtracts (decode) the password's bytes, taken cyclically, modulo 256.
// The password ends at its first zero byte and must hold at least one byte when the source
// does; the runner refuses a job that would break that.
void addsub_encode(const char* password);
void addsub_decode(const char* password);

// Replaces every byte by its bitwise complement; both directions are the same transform.
void invert_encode();
void invert_decode();
