#pragma once

void splay_encode();
void splay_decode();
