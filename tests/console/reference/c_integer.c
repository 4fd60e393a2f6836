/* Integer code as a compiler writes it: loops, sorting, division, 64-bit
 * products in register pairs, byte and unaligned accesses. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;

/* Packed means alignment 1, so accesses to value cannot assume a word boundary. */
struct __attribute__((packed)) Unaligned {
  u32 value;
};

static u32 Next(u32* state) {
  u32 x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

static void Sort(u32* v, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = n - 1; j > i; --j) {
      /* Ordered as signed: 0xFFFFFFFF sorts before 0. */
      if ((s32)v[j] < (s32)v[j - 1]) {
        u32 t = v[j];
        v[j] = v[j - 1];
        v[j - 1] = t;
      }
    }
  }
}

__attribute__((section(".text.entry"))) void test_entry(const u32* in, u32* out) {
  u32 state = in[7];
  for (int i = 0; i < 32; ++i) {
    out[i] = Next(&state);
  }
  Sort(out, 32);
  for (int i = 0; i < 8; ++i) {
    s32 a = (s32)out[i * 3];
    s32 b = (s32)(in[9 + (i & 3)] | 1);
    out[32 + i] = (u32)(a / b);
    out[40 + i] = (u32)(a % b);
    /* The input must keep in[13] + i nonzero for i = 0 to 7. */
    out[48 + i] = out[i * 4] / (in[13] + (u32)i);
  }
  u64 product = 1;
  for (int i = 0; i < 6; ++i) {
    product = product * (u64)out[i + 10] + out[i];
    out[56 + 2 * i] = (u32)(product >> 32);
    out[57 + 2 * i] = (u32)product;
  }
  const unsigned char* bytes = (const unsigned char*)in;
  u32 sum = 0;
  for (int i = 0; i < 256; ++i) {
    /* A 0xFF met by the reversed read is sign-extended and subtracts 1, while in bytes[i] it adds
       255. */
    sum = sum * 31 + bytes[i] + (u32)(signed char)bytes[255 - i];
  }
  out[68] = sum;
  for (int i = 0; i < 4; ++i) {
    /* Offsets 1, 6, 11 and 16 cover the four alignments within a word; so do the stores at 293,
       298, 303 and 308, which begin after out[72] ends at byte 291. */
    out[69 + i] = ((const struct Unaligned*)(bytes + 1 + 5 * i))->value;
    ((struct Unaligned*)((unsigned char*)out + 293 + 5 * i))->value = out[i] ^ sum;
  }
  u32 bits = 0;
  u32 v = in[14];
  while (v != 0) {
    bits += v & 1;
    v >>= 1;
  }
  out[80] = bits;
  const unsigned short* halves = (const unsigned short*)in;
  s32 acc = 0;
  for (int i = 0; i < 32; ++i) {
    /* The product is taken before the arithmetic shift: 4 at i = 1 gives -60, then -30. */
    acc += (short)halves[i] * (i - 16) >> (i & 7);
  }
  out[81] = (u32)acc;
}
