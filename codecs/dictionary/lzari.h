#pragma once

void lzari_encode();
void lzari_decode();
