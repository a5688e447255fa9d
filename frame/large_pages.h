// Puts the system's large pages behind the codecs' large blocks (codec_io/large_blocks.h).
#pragma once

void use_large_pages() noexcept;
