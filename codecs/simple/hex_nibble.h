#pragma once

void hex_encode();
void hex_decode();
void nibble_encode();
