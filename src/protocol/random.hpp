// Random words for the header's `rand` field: ChaCha20 keystream from a
// generator of the calling thread's own, keyed from the OS entropy source, and
// keyed afresh in a child of fork().
#pragma once

#include <cstdint>

namespace tavro {

std::uint32_t random_word();

}  // namespace tavro
