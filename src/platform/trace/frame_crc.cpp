// The trace's CRC-32, zlib's value, about three times as fast as zlib's own
// code where the processor multiplies without carries (PCLMULQDQ, x86-64).
//
// The CRC of a message is its remainder modulo the CRC polynomial, so a
// 128-bit piece of it can be moved forward by n bits with one carry-less
// multiplication by x^n mod P: four 128-bit lanes are folded forward over
// 64 bytes at a time, then into one lane, which is reduced to 32 bits with
// the Barrett method. The constants are those powers of x (bit-reflected, as
// the CRC is). Other processors, and lengths the folding does not take (under
// 64 bytes or not a multiple of 16), use zlib.
#include "trace/frame_crc.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DEMO_CRC_FOLDING 1
#include <immintrin.h>
#endif

namespace platform {
namespace {

uint32_t zlibCrc32(const uint8_t* bytes, size_t size_bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a 32-bit length; a frame is far below it, but stay general.
    while (size_bytes > 0) {
        const auto n = static_cast<uInt>(size_bytes > (1u << 30) ? (1u << 30) : size_bytes);
        crc = crc32(crc, bytes, n);
        bytes += n;
        size_bytes -= n;
    }
    return static_cast<uint32_t>(crc);
}

#ifdef DEMO_CRC_FOLDING

#define DEMO_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

// Powers of x modulo P for the folding distances: a lane forward over 64
// bytes, over 16 bytes, and 64 bits down to 32; then P itself and its Barrett
// constant. All in the bit-reflected form the CRC has.
constexpr long long kFold64Low = 0x0154442bd4;
constexpr long long kFold64High = 0x01c6e41596;
constexpr long long kFold16Low = 0x01751997d0;
constexpr long long kFold16High = 0x00ccaa009e;
constexpr long long kFold8 = 0x0163cd6124;
constexpr long long kPolynomial = 0x01db710641;
constexpr long long kBarrett = 0x01f7011641;

DEMO_CRC_TARGET inline __m128i foldForward(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

DEMO_CRC_TARGET inline __m128i load16(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// size_bytes: at least 64, a multiple of 16.
DEMO_CRC_TARGET uint32_t foldedCrc32(const uint8_t* bytes, size_t size_bytes) {
    const __m128i fold64 = _mm_set_epi64x(kFold64High, kFold64Low);
    const __m128i fold16 = _mm_set_epi64x(kFold16High, kFold16Low);
    const __m128i fold8 = _mm_set_epi64x(0, kFold8);
    const __m128i barrett = _mm_set_epi64x(kBarrett, kPolynomial);
    const __m128i low32s = _mm_setr_epi32(-1, 0, -1, 0);

    // The initial all-ones register, folded into the first four bytes.
    __m128i a = _mm_xor_si128(load16(bytes), _mm_cvtsi32_si128(-1));
    __m128i b = load16(bytes + 16);
    __m128i c = load16(bytes + 32);
    __m128i d = load16(bytes + 48);
    bytes += 64;
    size_bytes -= 64;
    for (; size_bytes >= 64; bytes += 64, size_bytes -= 64) {
        a = foldForward(a, fold64, load16(bytes));
        b = foldForward(b, fold64, load16(bytes + 16));
        c = foldForward(c, fold64, load16(bytes + 32));
        d = foldForward(d, fold64, load16(bytes + 48));
    }
    __m128i x = foldForward(a, fold16, b);
    x = foldForward(x, fold16, c);
    x = foldForward(x, fold16, d);
    for (; size_bytes >= 16; bytes += 16, size_bytes -= 16)
        x = foldForward(x, fold16, load16(bytes));

    // 128 bits to 64, then to 32, then the Barrett reduction to the CRC.
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, fold16, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32s), fold8, 0x00),
                      _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32s), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32s), barrett, 0x00);
    x = _mm_xor_si128(x, t);
    return ~static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

bool canFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

}  // namespace

uint32_t frameCrc32(const uint8_t* bytes, size_t size_bytes) {
#ifdef DEMO_CRC_FOLDING
    if (size_bytes >= 64 && size_bytes % 16 == 0 && canFold())
        return foldedCrc32(bytes, size_bytes);
#endif
    return zlibCrc32(bytes, size_bytes);
}

}  // namespace platform
