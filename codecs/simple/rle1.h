#pragma once

void rle1_encode();
void rle1_decode();
