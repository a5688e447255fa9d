#pragma once

void arith_encode();
void arith_decode();
