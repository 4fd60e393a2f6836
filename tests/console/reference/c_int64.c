/* 64-bit integer code as a compiler writes it for a 64-bit ABI: hashing,
 * a 64-bit generator, doubleword multiply, divide and shifts. */
typedef unsigned long long u64;
typedef long long s64;

static u64 Mix(u64* state) {
  u64 x = *state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return x * 0x2545F4914F6CDD1DULL;
}

__attribute__((section(".text.entry"))) void test_entry(const unsigned char* in, u64* out) {
  u64 hash = 0xCBF29CE484222325ULL;
  for (int i = 0; i < 256; ++i) {
    hash = (hash ^ in[i]) * 0x100000001B3ULL;
  }
  out[0] = hash;
  /* A zero state would stay zero through every shift and xor in Mix, so bit 0 is forced on. */
  u64 state = hash | 1;
  for (int i = 0; i < 16; ++i) {
    out[1 + i] = Mix(&state);
  }
  for (int i = 0; i < 8; ++i) {
    s64 a = (s64)out[1 + i];
    /* The forced low bits keep b nonzero; from i = 1 the unsigned shift also clears its sign. */
    s64 b = (s64)(out[9 + i] >> (i * 7)) | 3;
    out[17 + i] = (u64)(a / b);
    out[25 + i] = (u64)(a % b);
    out[33 + i] = out[1 + i] / ((out[9 + i] >> 40) + 1);
    /* Both shift counts stay within 0 to 63: at i = 7 they are 63 and 7. */
    out[41 + i] = (u64)(a >> (i * 9)) ^ (out[1 + i] << (63 - i * 8));
  }
  const s64* words = (const s64*)in;
  s64 best = words[0];
  int count = 0;
  for (int i = 1; i < 32; ++i) {
    if (words[i] > best) {
      best = words[i];
    }
    count += (u64)words[i] < (u64)words[i - 1];
  }
  out[49] = (u64)best;
  out[50] = (u64)count;
  int shift = 0;
  u64 v = out[3];
  /* Counts leading zeros; the bound ends the loop at 64 when v is zero. */
  while ((v >> 63) == 0 && shift < 64) {
    v <<= 1;
    ++shift;
  }
  out[51] = (u64)shift;
}
