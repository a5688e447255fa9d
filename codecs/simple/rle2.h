#pragma once

void rle2_encode();
void rle2_decode();
