#pragma once

void uu_encode();
void uu_decode();
void xx_encode();
void xx_decode();
