#pragma once

void lzhuf_encode();
void lzhuf_decode();
