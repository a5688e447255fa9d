#pragma once

void lzss_encode();
void lzss_decode();
