#include "codecs/statistical/huffman_trace.h"

namespace huffman_trace {

trace_writer trace;

}  // namespace huffman_trace
