#pragma once

void lzw_encode();
void lzw_decode();
