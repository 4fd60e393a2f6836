/* The kind of work a game frame does, for timing the interpreter: integer
 * updates of a table with loads and stores, and single-precision transforms
 * of a vertex array with a compare-and-clamp, many times over. Every
 * constant is an integer (the program must hold code only); arrays live on
 * the stack. Writes a few results to the scratch area (a1). */
typedef unsigned int u32;

#define ROUNDS 40000

struct Vertex {
  float x, y, z;
};

__attribute__((section(".text.entry"))) void test_entry(const u32* in, u32* out) {
  u32 table[256];
  struct Vertex vertices[64];
  float m[12];
  u32 seed = in[0] + 0x9E3779B9u;
  for (int i = 0; i < 256; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    table[i] = seed;
  }
  for (int i = 0; i < 64; ++i) {
    vertices[i].x = (float)((int)(table[i] & 1023) - 512);
    vertices[i].y = (float)((int)(table[i + 64] & 1023) - 512);
    vertices[i].z = (float)((int)(table[i + 128] & 1023) - 512);
  }
  for (int i = 0; i < 12; ++i) {
    m[i] = (float)((int)in[2] + i * 3 - 7) / (float)((int)in[3] + i * 4 + 20);
  }
  const float limit = (float)((int)in[1] + 4096);  /* in[] keeps it out of constant pools */
  u32 checksum = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int i = 0; i < 256; i += 2) {
      u32 a = table[i] * 1103515245u + (table[(i + 1) & 255] >> 3);
      u32 b = table[i + 1] ^ (a << 7) ^ (u32)round;
      table[i] = a;
      table[i + 1] = b;
      checksum += a ^ (b >> 11);
    }
    for (int i = 0; i < 64; ++i) {
      const float x = vertices[i].x, y = vertices[i].y, z = vertices[i].z;
      float nx = m[0] * x + m[1] * y + m[2] * z + m[3];
      float ny = m[4] * x + m[5] * y + m[6] * z + m[7];
      float nz = m[8] * x + m[9] * y + m[10] * z + m[11];
      if (nx > limit || nx < -limit) {
        nx = (float)(int)(table[i] & 255);
      }
      vertices[i].x = nx;
      vertices[i].y = ny;
      vertices[i].z = nz;
    }
  }
  out[0] = checksum;
  for (int i = 0; i < 4; ++i) {
    out[1 + i] = (u32)(int)vertices[i * 16].x;
    out[5 + i] = (u32)(int)vertices[i * 16].y;
  }
}
