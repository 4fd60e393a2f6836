/* Floating-point code as a compiler writes it: single and double loops,
 * square roots, conversions to and from integers, compares. Every constant
 * comes from the input area (singles from word 16, doubles from word 32). */
typedef unsigned int u32;

static float Newton(float x, float half, int steps) {
  float r = x * half;
  for (int i = 0; i < steps; ++i) {
    r = half * (r + x / r);
  }
  return r;
}

__attribute__((section(".text.entry"))) void test_entry(const u32* in, u32* out) {
  const float* f = (const float*)(in + 16);
  const double* d = (const double*)(in + 32);
  float* fo = (float*)out;
  double* dout = (double*)(out + 64);
  const float half = f[9];
  fo[0] = Newton(f[2], half, 6);
  fo[1] = __builtin_sqrtf(f[10]);
  dout[0] = __builtin_sqrt(d[8]);
  float sum = 0;
  double dsum = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 15 || i == 5) {
      continue;  /* NaN and a tiny value */
    }
    sum = sum * half + f[i] * f[(i + 3) % 15];
    dsum = dsum * d[2] + d[i & 3] * (double)f[i];
  }
  fo[2] = sum;
  dout[1] = dsum;
  for (int i = 0; i < 8; ++i) {
    out[3 + i] = (u32)(int)(f[i + 7] * half);
    out[11 + i] = (u32)(int)d[i == 4 ? 6 : i + 1];  /* not 1e300 */
    fo[19 + i] = (float)(int)in[i];
    dout[2 + i] = (double)(int)in[i + 3] * d[11];
  }
  u32 mask = 0;
  for (int i = 0; i < 15; ++i) {
    mask = mask << 2 | (f[i] < f[i + 1]) << 1 | (d[i] >= d[i + 1] / d[2]);
  }
  out[27] = mask;
  double poly = 0;
  for (int i = 0; i < 12; ++i) {
    poly = poly * d[1] + d[(i * 5) & 15] / (d[2] + (double)i);
  }
  dout[10] = poly;
  float fabsSum = 0;
  for (int i = 0; i < 12; ++i) {
    fabsSum += __builtin_fabsf(f[i]) - (float)d[i & 3];
  }
  fo[28] = fabsSum;
  fo[29] = (float)d[8];
  dout[11] = (double)f[3] * d[0];
}
