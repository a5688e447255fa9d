#pragma once

void dmc_encode();
void dmc_decode();
