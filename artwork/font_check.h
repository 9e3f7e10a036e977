#pragma once

namespace artwork {

// Throws std::runtime_error unless fontconfig resolves "B612:bold" to the
// B612 family itself: cairo would otherwise draw the figures in a fallback
// face without a word, and the pictures would no longer match.
void require_b612();

}  // namespace artwork
