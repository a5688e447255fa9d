#pragma once

void huffman_encode();
void huffman_decode();
