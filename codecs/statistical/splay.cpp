// "Splay": adaptive prefix coding over a splay tree of the 256 byte values. The coded stream is
// an 8-byte source length (least significant byte first), then for each source byte the path
// from the root of the code tree to that byte's leaf (0 left, 1 right), packed most significant
// bit first, the last byte filled up with 0 bits. Both sides start from the balanced tree, where
// every byte's path is its own 8 bits, and semi-splay the tree around each leaf once it is coded,
// so that bytes seen lately get short paths.
#include "codecs/statistical/splay.h"

#include <cstdint>

#include "codec_io/bit_reader.h"
#include "codec_io/bit_writer.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codec_io/le_fields.h"

namespace {

using node_id = std::uint16_t;

constexpr int symbol_count = 256;
constexpr int length_header_bytes = 8;
// Internal nodes are 1 to 255 with the root at 1; the leaf of byte b is leaf_base + b. In the
// starting tree node i has the children 2i and 2i + 1, so a leaf's path spells out its byte.
constexpr node_id root = 1;
constexpr node_id leaf_base = symbol_count;
constexpr int node_count = 2 * symbol_count;
// A tree with 255 internal nodes is at most 255 levels deep.
constexpr int max_depth = symbol_count - 1;

constexpr const char* decoder_name = "splay_decode()";

// A node's link holds its parent and the branch from the parent to it: parent + branch *
// node_count. The link of node n sits at up[n], and an internal node's link also at
// up[n + node_count]; so a link loaded is at once the index of the parent's link, and walking
// up the tree is one load per level with no arithmetic in between. (For a leaf the second copy
// is a slot nobody reads, which spares the splay a test.)
//
// The path of the byte being decoded, root first: path_branches[k] is the branch from
// path_nodes[k - 1] to path_nodes[k]. The encoder keeps only the branches of its long codes,
// leaf first from the last index down.
//
// Each job has a tree of its own, in its entry point's frame.
struct code_tree {
  node_id child[symbol_count][2];  // indexed by internal node, then by branch bit
  node_id up[2 * node_count];
  node_id path_nodes[max_depth + 1];
  // Not bytes: a store through a byte may alias anything, and the decoder's bit reader would be
  // read back from memory after every branch recorded.
  node_id path_branches[max_depth + 1];
};

constexpr unsigned node_mask = node_count - 1;
constexpr int branch_shift = 9;
static_assert(node_count == 1 << branch_shift);

node_id make_link(unsigned parent, unsigned branch) {
  return static_cast<node_id>(parent | branch << branch_shift);
}

void set_link(code_tree& tree, node_id node, unsigned parent, unsigned branch) {
  tree.up[node] = tree.up[node + node_count] = make_link(parent, branch);
}

// Codes up to this length go out in one step; longer ones, which take a long run of unlucky
// splays, go bit by bit.
constexpr int word_code_limit = 32;

void init_tree(code_tree& tree) {
  for (node_id node = root; node < leaf_base; ++node) {
    tree.child[node][0] = static_cast<node_id>(2 * node);
    tree.child[node][1] = static_cast<node_id>(2 * node + 1);
  }
  for (node_id node = 2; node < node_count; ++node) set_link(tree, node, node / 2, node & 1u);
}

// One step of semi-splaying: node, a child of parent on node_branch, which is a child of grand
// on parent_branch, swaps places with its uncle (the other child of grand), each with its
// whole subtree. The step lifts the node one level and leaves grand and everything above it
// alone. The next step starts from grand. Only the encoder walks up the tree, so only it
// keeps the links; the decoder's are left as the job began and never read.
template <bool keep_links>
void swap_with_uncle(code_tree& tree, unsigned node, unsigned node_branch, unsigned parent,
                     unsigned grand, unsigned parent_branch) {
  const unsigned uncle_branch = parent_branch ^ 1u;
  const node_id uncle = tree.child[grand][uncle_branch];
  tree.child[grand][uncle_branch] = static_cast<node_id>(node);
  tree.child[parent][node_branch] = uncle;
  if constexpr (keep_links) {
    set_link(tree, static_cast<node_id>(node), grand, uncle_branch);
    set_link(tree, uncle, parent, node_branch);
  }
}

// The decoder's semi-splaying, along the path it recorded on the way down: a step on the
// leaf, then on its grandparent, and so on, until the node reached is the root or a child of
// it. A step rewrites the branch into its node and its uncle's slot, and no step above it reads
// either, so each finds the path as it was recorded.
void semi_splay(code_tree& tree, int depth) {
  for (int k = depth; k >= 2; k -= 2)
    swap_with_uncle<false>(tree, tree.path_nodes[k], tree.path_branches[k], tree.path_nodes[k - 1],
                           tree.path_nodes[k - 2], tree.path_branches[k - 1]);
}

// The encoder's bits go through a writer in the job's own stack frame, so the compiler keeps
// it in registers across the calls of write_byte.
using bit_writer = msb_bit_writer<>;

// The encoder walks up from the leaf and semi-splays on the way: the steps leave the links
// still to be walked as they were, so the code read off them is the one from before the splay.
void encode_symbol(code_tree& tree, std::uint8_t symbol, bit_writer& out) {
  int length = 0;
  // The branches so far, the leaf's own at bit 0. Past 64 branches the word is garbage, but
  // such a code goes out bit by bit from path_branches.
  std::uint64_t code = 0;
  unsigned at = leaf_base + symbol;  // where in tree.up the current node's link is
  for (;;) {
    const unsigned node = at & node_mask;
    const unsigned node_link = tree.up[at];
    const unsigned parent = node_link & node_mask;
    const unsigned node_branch = node_link >> branch_shift;
    code |= std::uint64_t{node_branch} << (length & 63);
    tree.path_branches[max_depth - length++] = static_cast<node_id>(node_branch);
    if (parent == root) break;

    const unsigned parent_link = tree.up[node_link];
    const unsigned grand = parent_link & node_mask;
    const unsigned parent_branch = parent_link >> branch_shift;
    code |= std::uint64_t{parent_branch} << (length & 63);
    tree.path_branches[max_depth - length++] = static_cast<node_id>(parent_branch);
    swap_with_uncle<true>(tree, node, node_branch, parent, grand, parent_branch);
    if (grand == root) break;
    at = parent_link;
  }
  if (length <= word_code_limit) {
    out.put(code, length);
  } else {
    for (int k = max_depth - length + 1; k <= max_depth; ++k) out.put(tree.path_branches[k], 1);
  }
}

// The decoder's bytes: one is read only when a code needs one of its bits, and never past
// the end of the input: a stream that stops short is an error, so a length header larger than
// the stream yields at most eight bytes per byte of input, and bytes after the last code are
// left unread.
struct code_source {
  std::uint8_t next() const {
    if (end_of_input())
      lib_error("Splay input ends before the number of bytes its header announces", decoder_name,
                lib_error_code::bad_input);
    return read_byte();
  }
};
using bit_reader = msb_bit_reader<code_source>;

std::uint8_t decode_symbol(code_tree& tree, bit_reader& in) {
  node_id node = root;
  int depth = 0;
  tree.path_nodes[0] = root;
  while (node < leaf_base) {
    const unsigned branch = in.bit();
    node = tree.child[node][branch];
    ++depth;
    tree.path_nodes[depth] = node;
    tree.path_branches[depth] = static_cast<node_id>(branch);
  }
  semi_splay(tree, depth);
  return static_cast<std::uint8_t>(node - leaf_base);
}

}  // namespace

void splay_encode() {
  code_tree tree{};
  init_tree(tree);
  const auto length = static_cast<std::uint64_t>(input_size());
  write_le(length, length_header_bytes);
  // Exactly as many bytes as the header records are coded, so header and body always agree.
  bit_writer out;
  for (std::uint64_t i = 0; i < length; ++i) encode_symbol(tree, read_byte(), out);
  out.finish();
}

void splay_decode() {
  code_tree tree{};
  init_tree(tree);
  const std::uint64_t length = read_le(
      length_header_bytes, "Splay input ends inside its 8-byte length header", decoder_name);
  bit_reader in;
  for (std::uint64_t i = 0; i < length; ++i) write_byte(decode_symbol(tree, in));
}
